# Writes the manual pages zelk.1 and zelkc.1 and the shell completions of zelk (bash, zsh, fish)
# into OUT from the help texts of the built tools, so that they say what the tools say:
#   cmake -DZELK=<zelk> -DZELKC=<zelkc> -DVERSION=<v> -DOUT=<dir> -P generate.cmake
set(commands build run trace fmt lsp playground repl cache help)

function(help_text out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff inside .nf/.fi: backslashes doubled, a line that begins with . or ' guarded.
function(roff out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_text(overview ${ZELK} help)
roff(overview_roff "${overview}")
set(page ".TH ZELK 1 \"\" \"zelk ${VERSION}\" \"User Commands\"\n.SH NAME\nzelk \\- build, run, trace and edit programs of the lazy functional language Zelk\n.SH SYNOPSIS\n.nf\n${overview_roff}.fi\n.SH COMMANDS\n")
set(bash_cases "")
set(zsh_cases "")
string(REPLACE ";" " " command_words "${commands}")
set(fish "complete -c zelk -f -n __fish_use_subcommand -a '${command_words}'\ncomplete -c zelk -f -n '__fish_seen_subcommand_from help' -a '${command_words}'\ncomplete -c zelk -n __fish_use_subcommand -l version -d 'the version'\n")
foreach(command ${commands})
  help_text(text ${ZELK} help ${command})
  roff(text_roff "${text}")
  string(APPEND page ".SS zelk ${command}\n.nf\n${text_roff}.fi\n")
  # The options are the words that begin the lines "  -x, --long ..." of the help text.
  set(options "")
  string(REGEX MATCHALL "\n  -[^\n]*" lines "\n${text}")
  foreach(line ${lines})
    string(REGEX MATCH "^\n  (-[^ ,]+)(, (-[^ ]+))?" match "${line}")
    foreach(option "${CMAKE_MATCH_1}" "${CMAKE_MATCH_3}")
      if(option AND NOT option STREQUAL "--")
        list(APPEND options "${option}")
        if(option MATCHES "^--(.*)")
          string(APPEND fish "complete -c zelk -n '__fish_seen_subcommand_from ${command}' -l ${CMAKE_MATCH_1}\n")
        elseif(option MATCHES "^-(.)$")
          string(APPEND fish "complete -c zelk -n '__fish_seen_subcommand_from ${command}' -s ${CMAKE_MATCH_1}\n")
        endif()
      endif()
    endforeach()
  endforeach()
  string(REPLACE ";" " " option_words "${options}")
  string(APPEND bash_cases "    ${command}) options=\"${option_words}\" ;;\n")
  string(APPEND zsh_cases "  ${command}) options=(${option_words}) ;;\n")
endforeach()
string(APPEND page ".SH FILES\n.TP\n.I share/zelk/prelude.zelk\nthe prelude: the types and functions a program may use without defining them\n.TP\n.I share/zelk/examples\nexample programs\n.TP\n.I share/zelk/editors\nsyntax files and language-client settings for editors\n.TP\n.I $XDG_CACHE_HOME/zelk\nthe build cache of zelk run (zelk cache)\n.SH SEE ALSO\n.BR zelkc (1)\n")
file(WRITE "${OUT}/zelk.1" "${page}")

help_text(zelkc_text ${ZELKC} --help)
roff(zelkc_roff "${zelkc_text}")
file(WRITE "${OUT}/zelkc.1" ".TH ZELKC 1 \"\" \"zelk ${VERSION}\" \"User Commands\"\n.SH NAME\nzelkc \\- compile a Zelk program into its interface and a C module\n.SH SYNOPSIS\n.nf\n${zelkc_roff}.fi\n.SH SEE ALSO\n.BR zelk (1)\n")

file(WRITE "${OUT}/zelk.bash" "# bash completion of zelk, made from its help texts.
_zelk() {
  local cur=\${COMP_WORDS[COMP_CWORD]} options=\"\"
  if [ \"\$COMP_CWORD\" -eq 1 ]; then
    COMPREPLY=(\$(compgen -W \"${command_words} --version --help\" -- \"\$cur\"))
    return
  fi
  case \${COMP_WORDS[1]} in
${bash_cases}  esac
  if [ \"\${COMP_WORDS[1]}\" = help ]; then
    COMPREPLY=(\$(compgen -W \"${command_words}\" -- \"\$cur\"))
  elif [[ \$cur == -* ]]; then
    COMPREPLY=(\$(compgen -W \"\$options\" -- \"\$cur\"))
  else
    COMPREPLY=(\$(compgen -f -- \"\$cur\"))
  fi
}
complete -o filenames -F _zelk zelk
")
file(WRITE "${OUT}/_zelk" "#compdef zelk
# zsh completion of zelk, made from its help texts.
local -a commands options
commands=(${command_words})
if (( CURRENT == 2 )); then
  compadd -- \$commands --version --help
  return
fi
case \$words[2] in
${zsh_cases}esac
if [[ \$words[2] == help ]]; then
  compadd -- \$commands
elif [[ \$PREFIX == -* ]]; then
  compadd -- \$options
else
  _files
fi
")
file(WRITE "${OUT}/zelk.fish" "# fish completion of zelk, made from its help texts.\n${fish}")

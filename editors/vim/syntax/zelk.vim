" Vim syntax file for Zelk (.zelk): comments, literals with their escapes, keywords,
" constructors and types, operators, data and cfunction declarations.
if exists("b:current_syntax")
  finish
endif

syn keyword zelkCase case of
syn match zelkDeclaration "\<\%(data\|cfunction\)\>"
syn keyword zelkObsolete constr
syn keyword zelkBuiltin getProgArgs traceThis creadF cwriteF cappendF cabort

syn match zelkNumber "[0-9]\+"
syn match zelkConstructor "\<[A-Z][A-Za-z0-9]*"
syn match zelkOperator "->\|::\|<=\|>=\|[-+*/<>=|]"
syn match zelkDelimiter "[;,()\[\]]"

" A function's head at the start of a line: its name, then its parameters up to "=".
syn match zelkFunctionHead "^\%(\%(case\|of\|data\|cfunction\|constr\)\>\)\@![a-z][A-Za-z0-9]*\%([ \t]\+[a-z][A-Za-z0-9]*\)*[ \t]*=\@=" contains=zelkFunctionName
syn match zelkFunctionName "^[a-z][A-Za-z0-9]*" contained

" data Name a = C1 fields | C2 fields: the type's name and the constructors it defines.
syn match zelkDataHead "\<data[ \t]\+[A-Z][A-Za-z0-9]*" contains=zelkDeclaration,zelkTypeName
syn match zelkTypeName "[A-Z][A-Za-z0-9]*" contained

" cfunction name :: (string) -> int
syn match zelkCFunctionHead "\<cfunction[ \t]*[A-Za-z][A-Za-z0-9]*" contains=zelkDeclaration,zelkCFunctionName
syn match zelkCFunctionName "\%(cfunction[ \t]*\)\@<=[A-Za-z][A-Za-z0-9]*" contained
syn match zelkCType "\%(^\s*cfunction\>.*::.*\)\@<=\<\%(int\|string\)\>"

syn match zelkEscape "\\[nt\"\\]" contained
syn match zelkBadEscape "\\[^nt\"\\]" contained
" A comment runs from -- to the end of the line, inside literals too.
syn match zelkComment "--.*$" contains=@Spell
syn region zelkString start=+"+ skip=+\\\\\|\\"+ end=+"+ contains=zelkEscape,zelkBadEscape,zelkComment
syn match zelkChar "'\%(\\[nt\"\\]\|\%(--\)\@![^\\]\)'" contains=zelkEscape

hi def link zelkComment Comment
hi def link zelkCase Conditional
hi def link zelkDeclaration Keyword
hi def link zelkObsolete Error
hi def link zelkBuiltin Function
hi def link zelkNumber Number
hi def link zelkConstructor Constant
hi def link zelkTypeName Type
hi def link zelkOperator Operator
hi def link zelkDelimiter Delimiter
hi def link zelkFunctionName Function
hi def link zelkCFunctionName Function
hi def link zelkCType Type
hi def link zelkString String
hi def link zelkChar Character
hi def link zelkEscape SpecialChar
hi def link zelkBadEscape Error

let b:current_syntax = "zelk"

" Zelk programs and their interface files.
autocmd BufRead,BufNewFile *.zelk setfiletype zelk
autocmd BufRead,BufNewFile *.zelki setfiletype zelk

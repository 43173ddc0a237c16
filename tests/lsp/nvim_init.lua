-- Driven by nvim_test.sh: Neovim's own language client against zelk lsp. Opens the file, waits
-- (bounded) for the diagnostics, asks for a hover and a definition, looks at the buffer's maps,
-- completion and code lenses; then opens a file with a misspelt name, applies the quick fix with
-- the default map and formats the file with its map. Writes what it got to the output file and
-- quits.
local root = os.getenv('ZELK_SOURCE_DIR')
local out = os.getenv('ZELK_NVIM_OUT')
vim.opt.runtimepath:prepend(root .. '/editors/vim')
vim.opt.runtimepath:prepend(root .. '/editors/neovim')
vim.cmd('filetype plugin on')
require('zelk').setup({ cmd = { os.getenv('ZELK_EXE'), 'lsp' } })

local lines = {}
local function finish()
  vim.fn.writefile(lines, out)
  vim.cmd('qall!')
end

vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('ZELK_NVIM_FILE')))
table.insert(lines, 'filetype ' .. vim.bo.filetype)
local got = vim.wait(20000, function()
  return #vim.diagnostic.get(0) > 0
end, 50)
if not got then
  table.insert(lines, 'no diagnostics')
  return finish()
end
for _, d in ipairs(vim.diagnostic.get(0)) do
  -- 1-based line as an editor shows it, 0-based column
  table.insert(lines, string.format('diagnostic %d:%d %s', d.lnum + 1, d.col, d.message))
end

local function request(method, line, character)
  local params = {
    textDocument = vim.lsp.util.make_text_document_params(),
    position = { line = line, character = character },
  }
  local answers = vim.lsp.buf_request_sync(0, method, params, 10000) or {}
  for _, answer in pairs(answers) do
    if answer.result then
      return answer.result
    end
  end
end

-- Line 7 (0-based 6) is "main = size True": the hover on True, the definition of size.
local hover = request('textDocument/hover', 6, 13)
table.insert(lines, 'hover ' .. (hover and hover.contents.value:gsub('\n', ' | ') or 'none'))
local definition = request('textDocument/definition', 6, 8)
if definition and definition.range then
  table.insert(lines, string.format('definition %d:%d', definition.range.start.line + 1,
    definition.range.start.character))
else
  table.insert(lines, 'definition none')
end

table.insert(lines, 'omnifunc ' .. vim.bo.omnifunc)
for _, keys in ipairs({ 'K', 'gd', 'gra', 'grn' }) do
  if vim.fn.maparg(keys, 'n') ~= '' then
    table.insert(lines, 'map ' .. keys)
  end
end
-- The quick fix: the cursor on the message, the default map, the first action chosen.
vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('ZELK_NVIM_FIX_FILE')))
local fixing = vim.wait(20000, function()
  return #vim.diagnostic.get(0) > 0
end, 50)
if not fixing then
  table.insert(lines, 'no diagnostics to fix')
  return finish()
end
local wrong = vim.diagnostic.get(0)[1]
table.insert(lines, string.format('to fix %d:%d %s', wrong.lnum + 1, wrong.col, wrong.message:gsub('\n', ' | ')))
vim.api.nvim_win_set_cursor(0, { wrong.lnum + 1, wrong.col })
vim.ui.select = function(items, _, choose)
  choose(items[1], 1)
end
local before = vim.api.nvim_buf_get_lines(0, wrong.lnum, wrong.lnum + 1, false)[1]
vim.api.nvim_feedkeys('gra', 'x', false)
vim.wait(10000, function()
  return vim.api.nvim_buf_get_lines(0, wrong.lnum, wrong.lnum + 1, false)[1] ~= before
end, 50)
table.insert(lines, 'fixed ' .. vim.api.nvim_buf_get_lines(0, wrong.lnum, wrong.lnum + 1, false)[1])
local clean = vim.wait(20000, function()
  return #vim.diagnostic.get(0, { severity = vim.diagnostic.severity.ERROR }) == 0
end, 50)
table.insert(lines, clean and 'no errors after the fix' or 'errors after the fix')

-- The program compiles now: each function's type over its name.
local buffer = vim.api.nvim_get_current_buf()
vim.lsp.codelens.refresh()
vim.wait(10000, function()
  return #vim.lsp.codelens.get(buffer) > 0
end, 50)
for _, lens in ipairs(vim.lsp.codelens.get(buffer)) do
  if lens.command then
    table.insert(lines, string.format('codelens %d %s', lens.range.start.line + 1, lens.command.title))
  end
end

-- The format map: the last line gets its blank after the comma.
local last = vim.api.nvim_buf_line_count(buffer)
local unformatted = vim.api.nvim_buf_get_lines(buffer, last - 1, last, false)[1]
vim.api.nvim_feedkeys('grf', 'x', false)
vim.wait(10000, function()
  return vim.api.nvim_buf_get_lines(buffer, last - 1, last, false)[1] ~= unformatted
end, 50)
table.insert(lines, 'formatted ' .. vim.api.nvim_buf_get_lines(buffer, last - 1, last, false)[1])
finish()

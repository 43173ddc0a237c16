-- Driven by nvim_test.sh: Neovim's own language client against zelk lsp. Opens the file, waits
-- (bounded) for the diagnostics, asks for a hover and a definition, writes what it got to the
-- output file and quits.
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
finish()

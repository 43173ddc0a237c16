-- Neovim's built-in language client for Zelk: starts `zelk lsp` for every buffer of filetype
-- zelk (one server per root directory) and attaches it. Works with Neovim 0.7 and later.
--
--   vim.opt.runtimepath:append('/path/to/zelk/editors/neovim')
--   vim.opt.runtimepath:append('/path/to/zelk/editors/vim')   -- filetype and syntax
--   require('zelk').setup()                                  -- or setup({ cmd = {'/path/zelk', 'lsp'} })
local M = {}

local clients = {} -- root directory -> client id (Neovim 0.7, before vim.lsp.start)

local function rootOf(buffer)
  local name = vim.api.nvim_buf_get_name(buffer)
  local dir = vim.fn.fnamemodify(name, ':p:h')
  local marker = vim.fn.finddir('.git', dir .. ';')
  if marker ~= '' then
    return vim.fn.fnamemodify(marker, ':p:h:h')
  end
  return dir
end

function M.setup(options)
  options = options or {}
  local cmd = options.cmd or { 'zelk', 'lsp' }
  vim.api.nvim_create_autocmd('FileType', {
    pattern = 'zelk',
    group = vim.api.nvim_create_augroup('zelk_lsp', { clear = true }),
    callback = function(event)
      local root = rootOf(event.buf)
      local config = {
        name = 'zelk',
        cmd = cmd,
        root_dir = root,
        on_attach = options.on_attach,
        capabilities = options.capabilities,
      }
      if vim.lsp.start then
        vim.lsp.start(config, { bufnr = event.buf })
        return
      end
      local id = clients[root]
      if not id or not vim.lsp.get_client_by_id(id) then
        id = vim.lsp.start_client(config)
        clients[root] = id
      end
      if id then
        vim.lsp.buf_attach_client(event.buf, id)
      end
    end,
  })
end

return M

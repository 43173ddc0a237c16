-- Neovim's built-in language client for Zelk: starts `zelk lsp` for every buffer of filetype
-- zelk (one server per root directory) and attaches it, with completion on <C-x><C-o>, the key
-- maps below and each function's type over its name (code lenses; inlay hints too in Neovim
-- 0.10 and later). Works with Neovim 0.7 and later.
--
--   vim.opt.runtimepath:append('/path/to/zelk/editors/neovim')
--   vim.opt.runtimepath:append('/path/to/zelk/editors/vim')   -- filetype and syntax
--   require('zelk').setup()                                  -- or setup({ cmd = {'/path/zelk', 'lsp'} })
--
-- Options: cmd, capabilities, on_attach (called after the defaults), keymaps = false (no maps),
-- codelens = false (no types over the names), inlay_hints = false.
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

-- Formatting is vim.lsp.buf.format from Neovim 0.8 on, vim.lsp.buf.formatting before.
local function format()
  if vim.lsp.buf.format then
    vim.lsp.buf.format()
  else
    vim.lsp.buf.formatting()
  end
end

-- The buffer-local maps: the names Neovim 0.10 and 0.11 give these by default, and the usual
-- gd and gD. Each is { mode, keys, function, description }.
M.keymaps = {
  { 'n', 'K', vim.lsp.buf.hover, 'hover: the type under the cursor' },
  { 'n', 'gd', vim.lsp.buf.definition, 'go to the definition' },
  { 'n', 'gD', vim.lsp.buf.declaration, 'go to the declaration' },
  { 'n', 'grr', vim.lsp.buf.references, 'references' },
  { 'n', 'grn', vim.lsp.buf.rename, 'rename' },
  { 'n', 'gra', vim.lsp.buf.code_action, "quick fix: apply the compiler's hint" },
  { 'n', 'grf', format, 'format the file (the layout of zelk fmt)' },
  { 'n', 'gO', vim.lsp.buf.document_symbol, 'the definitions of the file' },
  { 'n', 'grc', vim.lsp.buf.incoming_calls, 'the calls of the function' },
  { 'i', '<C-s>', vim.lsp.buf.signature_help, 'the signature of the call' },
  { 'n', '[d', vim.diagnostic.goto_prev, 'the previous message' },
  { 'n', ']d', vim.diagnostic.goto_next, 'the next message' },
  { 'n', '<C-w>d', vim.diagnostic.open_float, 'the message under the cursor' },
}

local function attach(options, client, buffer)
  vim.bo[buffer].omnifunc = 'v:lua.vim.lsp.omnifunc'
  if options.keymaps ~= false then
    for _, map in ipairs(M.keymaps) do
      vim.keymap.set(map[1], map[2], map[3], { buffer = buffer, desc = map[4] })
    end
  end
  if options.codelens ~= false then
    vim.api.nvim_create_autocmd({ 'BufEnter', 'InsertLeave', 'TextChanged', 'CursorHold' }, {
      buffer = buffer,
      group = vim.api.nvim_create_augroup('zelk_codelens_' .. buffer, { clear = true }),
      callback = function() vim.lsp.codelens.refresh() end,
    })
    vim.lsp.codelens.refresh()
  end
  -- Inlay hints came with Neovim 0.10; its first releases took the buffer first.
  if options.inlay_hints ~= false and vim.lsp.inlay_hint then
    if not pcall(vim.lsp.inlay_hint.enable, true, { bufnr = buffer }) then
      pcall(vim.lsp.inlay_hint.enable, buffer, true)
    end
  end
  if options.on_attach then
    options.on_attach(client, buffer)
  end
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
        on_attach = function(client, buffer) attach(options, client, buffer) end,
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

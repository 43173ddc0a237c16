// The trace page's script: reads the recorder's log (base64, the records of runtime/record.h),
// replays it to any step (from the nearest checkpoint), and draws the code, the stack and dump,
// the graph, the output and the collector's work at that step.
(function () {
  'use strict';
  const started = performance.now();

  const data = JSON.parse(document.getElementById('zelk-data').textContent);
  const K = { Num: 1, Chr: 2, Ind: 3, App: 4, Con: 5, Glb: 6, Fwd: 7, Idn: 8 };
  const KIND_NAME = ['?', 'Num', 'Chr', 'Ind', 'App', 'Con', 'Glb', 'Fwd', 'Idn'];
  // The instruction table, indexed by opcode (null for a number without an instruction): its
  // name, its fixed words and the words of each pair that follow them.
  const ISA = data.instructions;
  const OPS = ISA.map((row, i) => row ? row.name : '?' + i);
  const OP = {}; ISA.forEach((row, i) => { if (row) OP[row.name] = i; });
  const operandWords = (op) => ISA[op] ? ISA[op].words - 1 : 0;
  // What each instruction does, for the line under the listing.
  const DESCRIBE = {
    NOP: 'does nothing', POP: 'drops the top n entries', END: 'stops the machine',
    JUMP: 'continues at another address', PUSH: 'pushes a copy of entry n (counted from the top, 0 is the top)',
    UNWIND: 'unwinds the graph on top: follows application nodes down their spine; at a function with all its arguments it enters its code, at a value it returns it to the enclosing frame',
    EVAL: 'evaluates the top entry to weak head normal form, in a new frame (the dump saves where to return)',
    PRINT: 'prints the value on top', MKAP: 'builds an application node of the top two entries (function on top)',
    PUSHGLOBAL: 'pushes the node of a function', PUSHINT: 'allocates a number node and pushes it',
    PUSHCHAR: 'allocates a character node and pushes it', SLIDE: 'keeps the top entry and drops the n below it',
    UPDATE: 'overwrites the node at entry n (the expression being evaluated) with an indirection to the value on top: the value is shared by every pointer to that node',
    PACK: 'builds a constructor node from the top entries', CASEJUMP: 'chooses the alternative for the constructor on top',
    SPLIT: 'replaces the constructor on top by its fields', ADD: 'adds the top two numbers into a new number node',
    SUB: 'subtracts', MULT: 'multiplies', DIV: 'divides (truncating)', LE: 'compares (<=) into True or False',
    GE: 'compares (>=) into True or False', LT: 'compares (<) into True or False', GT: 'compares (>) into True or False',
    EQ: 'compares (=) into True or False', GETRUNTIME: 'pushes the list of the program\'s arguments',
    CCALL: 'calls a C function: it evaluates and takes its arguments from the stack and pushes its result',
  };
  const REC = { Code: 1, Snapshot: 2, Step: 3, Collect: 4, Output: 5, Final: 6 };
  const $ = (id) => document.getElementById(id);
  const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

  // ---- The log -------------------------------------------------------------------------------
  const raw = atob(document.getElementById('zelk-log').textContent.trim());
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  const W = new Int32Array(bytes.buffer, 0, bytes.length >> 2);
  const utf8 = new TextDecoder('utf-8');

  let code = new Int32Array(0);
  let firstHeapSize = 0;
  const stepAt = [];        // offset of each recorded step's record (the first is a snapshot)
  let firstStep = 0;
  const collections = [];   // {step, oldCells, request, newSize, live, detailed, at}
  const outputs = [];       // {step, stream, path, text}
  let final = null;         // {total, endRecorded, lastPc}
  let malformed = '';
  let finalSnapshot = false;
  (function readLog() {
    let p = 0;
    const text = () => {
      const n = W[p++];
      const t = utf8.decode(bytes.subarray(p * 4, p * 4 + n));
      p += (n + 3) >> 2;
      return t;
    };
    while (p < W.length) {
      const kind = W[p];
      const at = p++;
      if (kind === REC.Code) {
        const n = W[p++]; firstHeapSize = W[p++]; code = W.subarray(p, p + n); p += n;
      } else if (kind === REC.Snapshot) {
        if (stepAt.length === 0) { firstStep = W[p]; stepAt.push(at); } else finalSnapshot = true;
        p += 3; const sp = W[p++]; p += sp; const hp = W[p++]; p += hp;
      } else if (kind === REC.Step) {
        stepAt.push(at);
        p += 2; const sp = W[p++]; const from = W[p++]; p += sp - from;
        const n = W[p++]; p += n;
        const m = W[p++];
        for (let k = 0; k < m; k++) { p++; const c = W[p++]; p += c; }
      } else if (kind === REC.Collect) {
        const c = { step: W[p], oldCells: W[p + 1], request: W[p + 2], newSize: W[p + 3], live: W[p + 4], detailed: W[p + 5] !== 0, at };
        p += 6;
        if (c.detailed) { const pairs = W[p++]; c.pairsAt = p; c.pairs = pairs; p += 2 * pairs; c.heapAt = p; p += c.live; const sp = W[p++]; c.stackAt = p; c.sp = sp; p += sp; }
        collections.push(c);
      } else if (kind === REC.Output) {
        const o = { step: W[p++], stream: W[p++], path: '' };
        if (o.stream >= 3) o.path = text();
        o.text = text();
        const last = outputs[outputs.length - 1];
        if (last && last.step === o.step && last.stream === o.stream && o.stream <= 2) last.text += o.text;
        else outputs.push(o);
      } else if (kind === REC.Final) {
        final = { total: W[p], endRecorded: W[p + 3] !== 0, lastPc: W[p + 4] };
        p += 5;
        if (final.endRecorded) { p = W.length; finalSnapshot = true; }
      } else { malformed = 'a record of unknown kind ' + kind; break; }
      if (p > W.length) {
        malformed = 'the recording ends inside a record';
        if (kind === REC.Step || (kind === REC.Snapshot && stepAt.length === 1 && stepAt[0] === at)) stepAt.pop();
        if (kind === REC.Collect) collections.pop();
        break;
      }
    }
  })();
  const N = stepAt.length;

  // ---- Functions and instructions ------------------------------------------------------------
  const globals = data.globals.map((g, k) => Object.assign({ index: k }, g));
  const byAddress = globals.slice().sort((a, b) => a.address - b.address);
  const entry = { name: '(start)', arity: 0, address: 0, index: -1, cfunction: false };
  function functionAt(pc) {
    if (pc < 0) return null;
    let lo = 0, hi = byAddress.length - 1, found = entry;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (byAddress[mid].address <= pc) { found = byAddress[mid]; lo = mid + 1; } else hi = mid - 1;
    }
    return found;
  }
  function functionEnd(f) {
    const i = byAddress.indexOf(f);
    if (f === entry) return byAddress.length ? byAddress[0].address : code.length;
    return i + 1 < byAddress.length ? byAddress[i + 1].address : code.length;
  }
  function instrSize(a) {
    const row = ISA[code[a]];
    if (!row) return 1;
    return row.words + (row.pairWords ? row.pairWords * Math.max(0, code[a + 1]) : 0);
  }
  const constructorName = (tag) => data.constructors[tag] !== undefined ? data.constructors[tag] : 'tag ' + tag;
  const globalName = (index) => (index % 3 === 0 && globals[index / 3]) ? globals[index / 3].name : null;
  function charText(c) {
    const b = c & 255;
    if (b === 10) return "'\\n'"; if (b === 9) return "'\\t'"; if (b === 13) return "'\\r'";
    if (b < 32 || b > 126) return "'\\" + b + "'";
    return "'" + String.fromCharCode(b) + "'";
  }
  function instrText(a) {
    const op = code[a], name = OPS[op] || ('?' + op);
    const x = code[a + 1];
    switch (op) {
      case OP.PUSHGLOBAL: return name + ' ' + (globalName(x) || x);
      case OP.JUMP: return name + ' ' + x + '  (to ' + (a + x) + ')';
      case OP.PUSHCHAR: return name + ' ' + charText(x);
      case OP.PACK: return name + ' ' + constructorName(x) + ' ' + code[a + 2];
      case OP.CCALL: return name + ' ' + x;
      case OP.CASEJUMP: {
        const parts = [];
        for (let k = 0; k < x; k++) parts.push(constructorName(code[a + 2 + 2 * k]) + '\u2192' + (a + code[a + 3 + 2 * k]));
        return name + ' ' + parts.join(' ');
      }
      default: return operandWords(op) === 1 ? name + ' ' + x : name;
    }
  }

  // What the instruction at pc does, with its operands (and the values it works on) filled in.
  function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }
  function explainInstr(pc) {
    const op = OPS[code[pc]], x = code[pc + 1];
    const top = (k) => (M.sp - 1 - k >= 0 ? M.stack[M.sp - 1 - k] : -1);
    const valueOf = (k) => { const n = top(k); return n >= 0 && n < M.hp ? nodeLabel(resolved(n)) : '?'; };
    const arith = { ADD: 'adds', SUB: 'subtracts', MULT: 'multiplies', DIV: 'divides (truncating)' };
    const compare = { LE: '<=', GE: '>=', LT: '<', GT: '>', EQ: '=' };
    switch (op) {
      case 'POP': return 'drops the top ' + (x === 1 ? 'entry' : plural(x, 'entry', 'entries'));
      case 'PUSH': return 'pushes a copy of entry ' + x + ' (#' + top(x) + ', counted from the top, 0 is the top)';
      case 'SLIDE': return 'keeps the top entry and drops the ' + (x === 1 ? 'entry' : plural(x, 'entry', 'entries')) + ' below it';
      case 'UPDATE': return 'overwrites the node at entry ' + x + ' (#' + top(x) + ', the expression being evaluated) with an indirection to the value on top (#' + top(0) + '): the value is shared by every pointer to that node';
      case 'PUSHINT': return 'allocates the number ' + x + ' and pushes it';
      case 'PUSHCHAR': return 'allocates the character ' + charText(x) + ' and pushes it';
      case 'PUSHGLOBAL': return 'pushes the node of the function ' + (globalName(x) || x);
      case 'MKAP': return 'builds an application of the top entry (#' + top(0) + ') to the one below it (#' + top(1) + ')';
      case 'PACK': return 'builds a ' + constructorName(x) + ' node from the top ' + plural(code[pc + 2], 'entry', 'entries');
      case 'CASEJUMP': return 'chooses the alternative for the constructor on top (' + valueOf(0) + ')';
      case 'SPLIT': return 'replaces the constructor on top (' + valueOf(0) + ') by its ' + plural(x, 'field', 'fields');
      case 'JUMP': return 'continues at address ' + (pc + x);
      case 'END': return functionAt(pc) === entry ? 'stops the machine: main was evaluated and printed' : 'stops the machine';
      default:
        if (arith[op]) return arith[op] + ' ' + valueOf(0) + ' and ' + valueOf(1) + ' into a new number node';
        if (compare[op]) return 'compares ' + valueOf(0) + ' ' + compare[op] + ' ' + valueOf(1) + ' into True or False';
        return DESCRIBE[op] || '';
    }
  }
  function resolved(n) {
    for (let k = 0; k < 1000 && n >= 0 && n < M.hp && (M.heap[n] === K.Ind || M.heap[n] === K.Idn); k++) n = M.heap[n + 1];
    return n;
  }

  // ---- Replay --------------------------------------------------------------------------------
  // The machine at the current step. `fresh` is the range of cells the last step allocated,
  // `changed` the nodes it overwrote, `stackFrom` the lowest stack entry it wrote; after a
  // collection `collected` is that collection.
  const M = { s: -1, pc: 0, bottom: 0, sp: 0, hp: 0, heap: new Int32Array(1 << 16), stack: new Int32Array(100000),
    fresh: [0, 0], changed: [], stackFrom: 0, collected: null, nextCollection: 0 };
  function room(cells) {
    if (cells <= M.heap.length) return;
    let size = M.heap.length;
    while (size < cells) size *= 2;
    const larger = new Int32Array(size); larger.set(M.heap.subarray(0, M.hp)); M.heap = larger;
  }
  function applySnapshot(p) {
    p++; p++; M.pc = W[p++]; M.bottom = W[p++]; M.sp = W[p++];
    M.stack.set(W.subarray(p, p + M.sp)); p += M.sp;
    M.hp = W[p++]; room(M.hp); M.heap.set(W.subarray(p, p + M.hp));
    M.fresh = [0, 0]; M.changed = []; M.stackFrom = M.sp;
  }
  function applyStep(p) {
    p++; M.pc = W[p++]; M.bottom = W[p++]; const sp = W[p++]; const from = W[p++];
    M.stack.set(W.subarray(p, p + sp - from), from); p += sp - from; M.sp = sp; M.stackFrom = from;
    const n = W[p++]; room(M.hp + n); M.heap.set(W.subarray(p, p + n), M.hp); M.fresh = [M.hp, M.hp + n]; M.hp += n; p += n;
    const m = W[p++]; M.changed = [];
    for (let k = 0; k < m; k++) { const idx = W[p++], c = W[p++]; M.heap.set(W.subarray(p, p + c), idx); p += c; M.changed.push(idx); }
  }
  function applyCollection(c) {
    if (!c.detailed) return;
    M.hp = c.live; room(M.hp); M.heap.set(W.subarray(c.heapAt, c.heapAt + c.live));
    M.sp = c.sp; M.stack.set(W.subarray(c.stackAt, c.stackAt + c.sp));
  }
  // The collections that run during step s's instruction come after state s.
  function advance() {
    const s = M.s + 1;
    M.collected = null;
    if (s === 0) applySnapshot(stepAt[0]); else applyStep(stepAt[s]);
    M.s = s;
    while (M.nextCollection < collections.length && collections[M.nextCollection].step < firstStep + s) M.nextCollection++;
  }
  // Between state s and s+1 the collections of step s: applied before the delta of s+1.
  function advanceWithCollections() {
    const s = M.s;
    M.collected = null;
    while (M.nextCollection < collections.length && collections[M.nextCollection].step === firstStep + s) {
      applyCollection(collections[M.nextCollection]); M.collected = collections[M.nextCollection]; M.nextCollection++;
    }
    const collected = M.collected;
    advance();
    M.collected = collected;
  }

  // Per-step facts for the searches and the plot, and checkpoints, from one pass.
  const pcs = new Int32Array(N), bottoms = new Int32Array(N), used = new Int32Array(N), updated = new Int32Array(N).fill(-1);
  const checkpoints = [];
  const CHECKPOINT = 1000;
  function saveCheckpoint() {
    checkpoints.push({ s: M.s, pc: M.pc, bottom: M.bottom, sp: M.sp, hp: M.hp, heap: M.heap.slice(0, M.hp),
      stack: M.stack.slice(0, M.sp), nextCollection: M.nextCollection, fresh: M.fresh, changed: M.changed,
      stackFrom: M.stackFrom, collected: M.collected });
  }
  for (let s = 0; s < N; s++) {
    if (s === 0) advance(); else advanceWithCollections();
    pcs[s] = M.pc; bottoms[s] = M.bottom; used[s] = M.hp;
    if (M.changed.length) updated[s] = M.changed[0];
    if (s % CHECKPOINT === 0) saveCheckpoint();
  }
  function goTo(s) {
    s = Math.max(0, Math.min(N - 1, s));
    if (!(M.s <= s && s - M.s < CHECKPOINT)) {
      const c = checkpoints[Math.floor(s / CHECKPOINT)];
      Object.assign(M, { s: c.s, pc: c.pc, bottom: c.bottom, sp: c.sp, hp: c.hp, nextCollection: c.nextCollection,
        fresh: c.fresh, changed: c.changed, stackFrom: c.stackFrom, collected: c.collected });
      room(c.hp); M.heap.set(c.heap); M.stack.set(c.stack);
    }
    while (M.s < s) advanceWithCollections();
  }

  // ---- Nodes ---------------------------------------------------------------------------------
  function nodeSize(i) {
    const k = M.heap[i];
    if (k === K.App || k === K.Glb) return 3;
    if (k === K.Con) return M.heap[i + 2] + 3;
    if (k === K.Idn) return M.heap[i + 2];
    return 2;
  }
  function children(i) {
    const h = M.heap, k = h[i];
    if (k === K.App) return [h[i + 1], h[i + 2]];
    if (k === K.Ind || k === K.Idn) return [h[i + 1]];
    if (k === K.Con) { const out = []; for (let f = 0; f < h[i + 2]; f++) out.push(h[i + 3 + f]); return out; }
    return [];
  }
  function nodeLabel(i) {
    const h = M.heap, k = h[i];
    switch (k) {
      case K.Num: return String(h[i + 1]);
      case K.Chr: return charText(h[i + 1]);
      case K.App: return '@';
      case K.Ind: return 'Ind';
      case K.Idn: return 'Ind';
      case K.Con: return constructorName(h[i + 1]);
      case K.Glb: { const g = globalName(i); return (g || 'global') + '/' + h[i + 1]; }
      default: return '?' + k;
    }
  }
  function nodeSummary(i) {
    if (i < 0 || i >= M.hp) return 'outside the heap';
    const k = M.heap[i], name = KIND_NAME[k] || '?';
    if (k === K.App) return 'App #' + M.heap[i + 1] + ' #' + M.heap[i + 2];
    if (k === K.Ind || k === K.Idn) return 'Ind \u2192 #' + M.heap[i + 1];
    if (k === K.Con) return children(i).length ? constructorName(M.heap[i + 1]) + ' ' + children(i).map((c) => '#' + c).join(' ') : constructorName(M.heap[i + 1]);
    if (k === K.Num) return 'Num ' + M.heap[i + 1];
    if (k === K.Chr) return 'Chr ' + charText(M.heap[i + 1]);
    if (k === K.Glb) return 'Glb ' + nodeLabel(i) + ' (code ' + M.heap[i + 2] + ')';
    return name;
  }
  const isFresh = (i) => i >= M.fresh[0] && i < M.fresh[1];
  const isChanged = (i) => M.changed.indexOf(i) >= 0;

  // ---- View state ----------------------------------------------------------------------------
  const view = { wholeRun: false, selected: -1, around: false, depth: 8, allFrames: false, fn: null, chosenCollection: -1,
    playing: null, speed: 10, zoom: 1, stepping: 'instruction', marked: null };

  // ---- Code pane -----------------------------------------------------------------------------
  const sourceLines = data.source.split('\n');
  const lineStart = []; { let o = 0; for (const l of sourceLines) { lineStart.push(o); o += l.length + 1; } }
  $('source').innerHTML = sourceLines.map((l, k) => '<span class="line" data-line="' + k + '"><span class="num">' + (k + 1) + '</span>' + esc(l) + '</span>').join('');
  // A function's definition: from the line that starts with its name to the line before the
  // next line that starts a declaration (or a comment before one).
  const lineOf = (offset) => { let lo = 0, hi = lineStart.length - 1; while (lo < hi) { const mid = (lo + hi + 1) >> 1; if (lineStart[mid] <= offset) lo = mid; else hi = mid - 1; } return lo; };
  function definitionLines(f) {
    if (!f || f === entry) return null;
    const d = data.definitions && data.definitions[f.index];
    if (d && d[1] > d[0]) return [lineOf(d[0]), lineOf(d[1] - 1)];
    const name = f.name.replace(/[^A-Za-z0-9_]/g, '');
    const re = f.cfunction ? new RegExp('^cfunction\\s+' + name + '\\b') : new RegExp('^' + name + '(?![A-Za-z0-9_])');
    const starts = (l) => /^(--|[A-Za-z_])/.test(l);
    let first = -1;
    for (let k = 0; k < sourceLines.length && first < 0; k++) if (re.test(sourceLines[k])) first = k;
    if (first < 0) return null;
    let last = first;
    for (let k = first + 1; k < sourceLines.length && !starts(sourceLines[k]); k++) last = k;
    return [first, last];
  }
  // Scrolling a pane of equal lines to show lines [first, last], without reading the layout at
  // every step (which would cost a whole layout of the page each time): the pane's position and
  // height are kept from its scroll events and measured once.
  function lineScroller(box) {
    let top = 0, lineHeight = 0, height = 0;
    box.addEventListener('scroll', () => { top = box.scrollTop; });
    window.addEventListener('resize', () => { lineHeight = 0; });
    return {
      reset() { top = 0; box.scrollTop = 0; },
      show(first, last) {
        if (!lineHeight) { const l = box.firstElementChild; lineHeight = l ? l.getBoundingClientRect().height || 16 : 16; height = box.clientHeight; top = box.scrollTop; }
        const y0 = first * lineHeight, y1 = (last + 1) * lineHeight;
        if (y0 >= top && y1 <= top + height) return;
        top = Math.max(0, Math.min(y0 - 2 * lineHeight, y1 - height + lineHeight));
        if (y0 < top) top = y0;
        box.scrollTop = top;
      },
    };
  }
  const sourceScroll = lineScroller($('source')), listingScroll = lineScroller($('listing'));
  let shownFunction = undefined, shownLines = null;
  function renderCode() {
    const f = functionAt(M.pc);
    $('functionName').textContent = f ? (f.name + (f === entry ? '' : ' (' + f.arity + ' argument' + (f.arity === 1 ? '' : 's') + ')')) : '(the run has ended)';
    if (f !== shownFunction) {
      shownFunction = f;
      if (shownLines) for (let k = shownLines[0]; k <= shownLines[1]; k++) $('source').children[k].classList.remove('fn');
      shownLines = definitionLines(f);
      if (shownLines) {
        for (let k = shownLines[0]; k <= shownLines[1]; k++) $('source').children[k].classList.add('fn');
        sourceScroll.show(shownLines[0], shownLines[1]);
      }
      let html = '', line = 0;
      if (f) {
        for (let a = f.address, end = functionEnd(f); a < end && a < code.length; a += instrSize(a))
          html += '<div data-pc="' + a + '" data-line="' + (line++) + '"><span class="addr">' + a + '</span>' + esc(instrText(a)) + '</div>';
      }
      $('listing').innerHTML = html;
      listingScroll.reset();
    }
    renderSpan();
    $('explain').innerHTML = M.pc >= 0 && M.pc < code.length ? '<b>' + esc(instrText(M.pc)) + '</b> ' + esc(explainInstr(M.pc)) : (final && final.endRecorded && M.s === N - 1 ? 'The run has ended (exit status ' + data.status + ').' : '');
    $('lastStep').innerHTML = lastStepText();
    const old = $('listing').querySelector('.current'); if (old) old.classList.remove('current');
    const cur = $('listing').querySelector('[data-pc="' + M.pc + '"]');
    if (cur) {
      cur.classList.add('current');
      listingScroll.show(Number(cur.dataset.line), Number(cur.dataset.line));
    }
  }
  // The expression the current instruction was compiled from, when the page has the spans.
  let spanShown = null;
  function renderSpan() {
    const span = data.spans && M.pc >= 0 ? data.spans[M.pc] : null;
    const key = span ? span[0] + ':' + span[1] : null;
    if (key === spanShown) return;
    if (spanShown !== null) for (const el of Array.from($('source').querySelectorAll('.expr'))) el.replaceWith(document.createTextNode(el.textContent));
    spanShown = key;
    if (!span) return;
    // Wrap the span's text, line by line.
    for (let k = 0; k < sourceLines.length; k++) {
      const a = Math.max(span[0], lineStart[k]), b = Math.min(span[1], lineStart[k] + sourceLines[k].length);
      if (a >= b) continue;
      const line = $('source').children[k];
      line.normalize();
      const text = line.lastChild; // the line's text after its number
      const from = a - lineStart[k], to = b - lineStart[k];
      const mid = text.splitText(from); mid.splitText(to - from);
      const mark = document.createElement('span'); mark.className = 'expr'; mark.textContent = mid.textContent;
      mid.replaceWith(mark);
    }
  }

  // What the previous step did: its instruction and its effects on the graph and the frames.
  function lastStepText() {
    if (M.s === 0) return firstStep ? 'The recording starts here.' : 'The machine starts: the heap holds one node per function.';
    const pc = pcs[M.s - 1];
    const parts = [];
    const f = functionAt(pc);
    parts.push('Last step: <b>' + esc(instrText(pc)) + '</b>' + (f && f !== entry ? ' in ' + esc(f.name) : f ? ' in the machine\'s start (evaluate main, print it)' : ''));
    const made = [];
    for (let i = M.fresh[0]; i < M.fresh[1]; i += Math.max(2, nodeSize(i))) made.push('#' + i + ' ' + esc(nodeLabel(i)));
    if (made.length) parts.push('created ' + made.slice(0, 6).join(', ') + (made.length > 6 ? ' and ' + (made.length - 6) + ' more' : ''));
    for (const i of M.changed) parts.push('updated #' + i + ' to an indirection to #' + M.heap[i + 1]);
    if (M.bottom > bottoms[M.s - 1]) parts.push('opened a frame');
    else if (M.bottom < bottoms[M.s - 1]) parts.push('returned a value to the enclosing frame');
    else if (code[pc] === OP.UNWIND && M.pc >= 0) { const g = functionAt(M.pc); if (g && M.pc === g.address) parts.push('entered ' + esc(g.name)); }
    if (M.collected) parts.push('collected: ' + M.collected.live + ' of ' + M.collected.oldCells + ' cells survived');
    return parts.join('; ') + '.';
  }

  // ---- Stack and dump ------------------------------------------------------------------------
  // Frames from the current one outwards: [bottom, top), the dump words below each inner frame.
  function frames() {
    const out = [];
    let bottom = M.bottom, top = M.sp;
    for (;;) {
      out.push({ bottom, top, savedPc: bottom >= 2 ? M.stack[bottom - 2] : null });
      if (bottom < 2) break;
      top = bottom - 2; bottom = M.stack[bottom - 1];
      if (out.length > 100000) break;
    }
    return out;
  }
  function frameHtml(fr, k) {
    let html = '<div class="frame' + (k === 0 ? ' current' : '') + '"><div class="title">' + (k === 0 ? 'current frame' : 'frame ' + k) + ' <span class="hint">' + (fr.top - fr.bottom) + ' entries</span></div>';
    for (let j = fr.top - 1; j >= fr.bottom; j--) {
      const n = M.stack[j];
      html += '<div class="entry' + (j >= M.stackFrom ? ' new' : '') + '" data-node="' + n + '" title="stack entry ' + j + '"><span class="idx">' + (fr.top - 1 - j) + '</span> #' + n + ' ' + esc(nodeSummary(n)) + '</div>';
    }
    if (fr.savedPc !== null) {
      const f = functionAt(fr.savedPc);
      const back = fr.savedPc < 0 ? 'the C call or print that asked for this value' : 'pc ' + fr.savedPc + (f ? ' in ' + f.name : '');
      html += '<div class="entry dump" title="the dump entry below this frame (saved pc and frame bottom): returns to ' + esc(back) + '">\u21B3 returns to ' + esc(back) + '</div>';
    }
    return html + '</div>';
  }
  // The stack (the current frame) and the dump (the frames saved below it) side by side.
  function renderStack() {
    const fs = frames();
    const shown = Math.min(fs.length, 40);
    let dump = '';
    for (let k = 1; k < shown; k++) dump += frameHtml(fs[k], k);
    if (fs.length > shown) dump += '<div class="hint">\u2026 ' + (fs.length - shown) + ' more frames</div>';
    if (fs.length === 1) dump = '<div class="hint">empty</div>';
    $('frames').innerHTML = '<div class="column"><div class="colTitle">stack, top first</div>' + frameHtml(fs[0], 0) + '</div>' +
      '<div class="column"><div class="colTitle">dump, innermost first</div>' + dump + '</div>';
  }

  // ---- Graph ---------------------------------------------------------------------------------
  const BOX_H = 22, ROW_H = 36, COL_W = 150, CELL_W = 18, ROOT_W = 70;
  function boxWidth(i) {
    const label = nodeLabel(i);
    return Math.max(34, label.length * 7 + 12) + children(i).length * CELL_W;
  }
  function renderGraph() {
    const roots = [];
    if (view.around && view.selected >= 0 && view.selected < M.hp) {
      roots.push({ label: '#' + view.selected, node: view.selected, fresh: false });
    } else {
      const fs = frames();
      // All frames, or as many of the innermost as hold 300 entries.
      let shown = 1;
      if (view.allFrames) for (let total = 0; shown < fs.length && total < 300; shown++) total += fs[shown - 1].top - fs[shown - 1].bottom;
      for (let k = Math.min(shown, fs.length) - 1; k >= 0; k--) {
        const fr = fs[k];
        for (let j = fr.bottom; j < fr.top; j++) roots.push({ label: (k ? 'f' + k + ' ' : '') + 's' + (fr.top - 1 - j), node: M.stack[j], fresh: j >= M.stackFrom, frame: k });
      }
    }
    const maxNodes = 400;
    const pos = new Map(); // node -> {x, y, w}
    const colRow = [];
    const boxes = [], edges = [], stubs = [];
    let count = 0;
    const nextRow = (col, min) => { const r = Math.max(colRow[col] || 0, min); colRow[col] = r + 1; return r; };
    // Each stack entry's node first, beside its entry; then depth-first from each, a node at the
    // first free row of its column at or below its parent's row: a tree where sharing shows as
    // an arrow to a node drawn before.
    function placeNode(n, col, minRow, depth) {
      if (pos.has(n)) return { p: pos.get(n), fresh: false };
      if (n < 0 || n >= M.hp) return { p: null, fresh: false };
      const row = nextRow(col, minRow);
      const x = ROOT_W + 20 + col * COL_W, y = row * ROW_H;
      if (depth > view.depth || count >= maxNodes) {
        const p = { x, y, w: 40, stub: true, node: n, row, col };
        stubs.push(p);
        return { p, fresh: false };
      }
      const p = { x, y, w: boxWidth(n), node: n, row, col };
      // Functions, numbers, characters and constructors without fields never change: each is
      // drawn beside every pointer to it (its index says which node it is), which keeps the
      // arrows for the sharing that matters, of applications and constructions.
      const k = M.heap[n];
      const atomic = k === K.Glb || k === K.Num || k === K.Chr || (k === K.Con && M.heap[n + 2] === 0);
      if (!atomic) pos.set(n, p);
      boxes.push(p); count++;
      return { p, fresh: true };
    }
    function expand(p, depth) {
      children(p.node).forEach((c, f) => {
        const shared = pos.has(c);
        const q = placeNode(c, p.col + 1, p.row, depth + 1);
        if (q.p) edges.push({ from: p, field: f, to: q.p, shared });
        if (q.fresh) expand(q.p, depth + 1);
      });
    }
    const rootBoxes = [];
    let rootRow = 0;
    for (const r of roots) {
      const row = Math.max(rootRow, colRow[0] || 0);
      const q = placeNode(r.node, 0, row, 1);
      rootBoxes.push({ y: row * ROW_H, label: r.label, to: q.p, fresh: r.fresh, node: r.node, expand: q.fresh });
      rootRow = row + 1;
    }
    for (const r of rootBoxes) if (r.expand) expand(r.to, 1);
    let width = ROOT_W + 40, height = 40;
    for (const b of boxes.concat(stubs)) { width = Math.max(width, b.x + b.w + 20); height = Math.max(height, b.y + ROW_H + 10); }
    height = Math.max(height, rootRow * ROW_H + 10) + 14;
    let svg = '<defs><marker id="arrow" viewBox="0 0 8 8" refX="7" refY="4" markerWidth="7" markerHeight="7" orient="auto-start-reverse"><path d="M0,0 L8,4 L0,8 z" fill="#55554f"/></marker></defs>';
    const Y = (y) => y + 14; // room above each box for its #index
    for (const r of rootBoxes) {
      svg += '<g class="root' + (r.fresh ? ' new' : '') + '" data-node="' + r.node + '"><rect x="2" y="' + Y(r.y) + '" width="' + ROOT_W + '" height="' + BOX_H + '" rx="3"/><text x="8" y="' + (Y(r.y) + 15) + '">' + esc(r.label) + '</text></g>';
      if (r.to) edges.push({ fromRoot: r, to: r.to });
    }
    for (const e of edges) {
      let x1, y1;
      if (e.fromRoot) { x1 = 2 + ROOT_W; y1 = Y(e.fromRoot.y) + BOX_H / 2; } else {
        const cells = children(e.from.node).length;
        x1 = e.from.x + e.from.w - (cells - e.field) * CELL_W + CELL_W / 2; y1 = Y(e.from.y) + BOX_H / 2;
      }
      const x2 = e.to.x, y2 = Y(e.to.y) + BOX_H / 2;
      let d;
      if (x2 > x1 + 10) { const mx = (x1 + x2) / 2; d = 'M' + x1 + ',' + y1 + ' C' + mx + ',' + y1 + ' ' + mx + ',' + y2 + ' ' + x2 + ',' + y2; } else {
        const bend = Math.max(30, Math.abs(y2 - y1) / 3);
        d = 'M' + x1 + ',' + y1 + ' C' + (x1 + bend) + ',' + (y1 + bend) + ' ' + (x2 - bend) + ',' + (y2 + bend) + ' ' + x2 + ',' + y2;
      }
      svg += '<path class="edge' + (e.shared ? ' shared' : '') + '" d="' + d + '" marker-end="url(#arrow)"/>';
    }
    for (const b of boxes) {
      const n = b.node, k = M.heap[n], cells = children(n).length;
      const cls = ['node', KIND_NAME[k]];
      if (isFresh(n)) cls.push('new');
      if (isChanged(n)) cls.push('changed');
      if (n === view.selected) cls.push('selected');
      const y = Y(b.y);
      svg += '<g class="' + cls.join(' ') + '" data-node="' + n + '"><title>#' + n + ' ' + esc(nodeSummary(n)) + '</title>';
      svg += '<rect class="box" x="' + b.x + '" y="' + y + '" width="' + b.w + '" height="' + BOX_H + '" rx="3"/>';
      svg += '<text x="' + (b.x + 6) + '" y="' + (y + 15) + '">' + esc(nodeLabel(n)) + '</text>';
      for (let f = 0; f < cells; f++) {
        const cx = b.x + b.w - (cells - f) * CELL_W;
        svg += '<rect class="cell" x="' + cx + '" y="' + (y + 3) + '" width="' + CELL_W + '" height="' + (BOX_H - 6) + '"/><circle cx="' + (cx + CELL_W / 2) + '" cy="' + (y + BOX_H / 2) + '" r="2.2" fill="#55554f"/>';
      }
      svg += '<text x="' + (b.x + 2) + '" y="' + (y - 1) + '" font-size="9" fill="#9a9a90">#' + n + '</text></g>';
    }
    for (const s of stubs) {
      svg += '<g class="node stub" data-node="' + s.node + '" data-stub="1"><title>#' + s.node + ': deeper than the depth shown; click to draw around it</title><rect class="box" x="' + s.x + '" y="' + Y(s.y) + '" width="' + s.w + '" height="' + BOX_H + '" rx="3"/><text x="' + (s.x + 10) + '" y="' + (Y(s.y) + 15) + '">\u2026</text></g>';
    }
    const g = $('graph');
    g.setAttribute('width', Math.round(width * view.zoom)); g.setAttribute('height', Math.round(height * view.zoom));
    g.dataset.width = String(width); g.dataset.height = String(height);
    g.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
    g.innerHTML = svg;
    g.dataset.nodes = String(boxes.length);
    $('graphNote').textContent = stubs.length ? boxes.length + ' nodes drawn; \u2026 marks ' + stubs.length + ' pointer' + (stubs.length === 1 ? '' : 's') + ' deeper than the depth or past ' + maxNodes + ' nodes: click one to draw around it' : boxes.length + ' nodes';
  }
  // A node's history since the last collection (which renumbers the nodes): the step that
  // created it (the heap only grows between collections, so a binary search on the cells in
  // use finds it) and the steps that overwrote it.
  function nodeHistory(i) {
    let since = 0;
    for (const c of collections) if (c.detailed && c.step - firstStep + 1 <= M.s) since = c.step - firstStep + 1;
    const out = [];
    if (i < used[since]) out.push(since > 0 ? 'survived the collection before step ' + (firstStep + since) : (firstStep ? 'there when the recording starts' : 'there when the machine starts'));
    else {
      let lo = since, hi = M.s;
      while (lo < hi) { const mid = (lo + hi) >> 1; if (used[mid] > i) hi = mid; else lo = mid + 1; }
      out.push('created by step <a href="#" data-go="' + (lo - 1) + '">' + (firstStep + lo - 1) + '</a> (' + esc(instrText(pcs[lo - 1])) + ')');
    }
    const updates = [];
    for (let s = since; s <= M.s; s++) if (updated[s] === i) updates.push('<a href="#" data-go="' + (s - 1) + '">' + (firstStep + s - 1) + '</a>');
    if (updates.length) out.push('updated by step ' + updates.slice(0, 10).join(', ') + (updates.length > 10 ? ', \u2026' : ''));
    return out.join('; ');
  }
  function renderNodeInfo() {
    const i = view.selected;
    $('unselect').hidden = !view.around;
    if (i < 0) { $('nodeInfo').textContent = 'Click a node or a stack entry to select it.'; return; }
    $('nodeInfo').innerHTML = 'selected <b>#' + i + '</b> ' + esc(nodeSummary(i)) + (i < M.hp ? ' <span class="hint">(' + nodeSize(i) + ' cells; ' + nodeHistory(i) + ')</span>' : '') +
      (view.around ? '' : ' <button id="around">draw around it</button>');
    const b = $('around'); if (b) b.onclick = () => { view.around = true; render(); };
  }

  // ---- Output --------------------------------------------------------------------------------
  let outputShown = -1;
  function visibleOutputs() {
    const limit = firstStep + M.s; // pieces written by the instructions before this state
    let lo = 0, hi = outputs.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (outputs[mid].step < limit) lo = mid + 1; else hi = mid; }
    return lo;
  }
  function renderOutput() {
    const n = visibleOutputs();
    if (n === outputShown) return;
    outputShown = n;
    let html = '';
    const start = Math.max(0, n - 2000);
    if (start > 0) html += '<div class="hint">\u2026 ' + start + ' earlier pieces</div>';
    for (let k = start; k < n; k++) {
      const o = outputs[k];
      const latest = o.step === firstStep + M.s - 1 ? ' latest' : '';
      if (o.stream === 1) html += '<span class="piece stdout' + latest + '" data-step="' + o.step + '" title="standard output">' + esc(o.text) + '</span>';
      else if (o.stream === 2) {
        const cls = /^Trace: /.test(o.text) ? 'trace' : /^gc: /.test(o.text) ? 'gc' : 'stderr';
        html += '<span class="piece ' + cls + latest + '" data-step="' + o.step + '" title="standard error">' + esc(o.text) + '</span>';
      } else html += '<span class="piece file' + latest + '" data-step="' + o.step + '">' + (o.stream === 3 ? 'wrote' : 'appended to') + ' ' + esc(o.path) + ':\n' + esc(o.text) + '</span>';
    }
    if (M.s === N - 1 && final && final.endRecorded) html += '\n<span class="hint">[the program ended with exit status ' + data.status + ']</span>';
    $('output').innerHTML = html;
    $('output').scrollTop = $('output').scrollHeight;
  }

  // ---- Collector -----------------------------------------------------------------------------
  const totalSteps = final ? final.total : firstStep + N;
  function renderPlotBase() {
    const w = Math.max(300, $('gcPlot').clientWidth || 600), h = 150, left = 46, right = 8, top = 8, bottom = 20;
    // The recorded steps, or the whole run (a window of a longer run is a sliver of it).
    const range = view.wholeRun ? [0, totalSteps] : [firstStep, firstStep + N];
    const X = (s) => left + (w - left - right) * (range[1] > range[0] ? (Math.max(range[0], Math.min(range[1], s)) - range[0]) / (range[1] - range[0]) : 0);
    const inRange = (s) => s >= range[0] && s <= range[1];
    let maxCells = Math.max(1, firstHeapSize);
    for (const c of collections) maxCells = Math.max(maxCells, c.newSize, c.oldCells);
    for (let s = 0; s < N; s += Math.max(1, Math.floor(N / 2000))) maxCells = Math.max(maxCells, used[s]);
    const Yc = (v) => top + (h - top - bottom) * (1 - v / maxCells);
    let svg = '<rect class="window" x="' + X(firstStep) + '" y="' + top + '" width="' + Math.max(1, X(firstStep + N) - X(firstStep)) + '" height="' + (h - top - bottom) + '"><title>the recorded steps</title></rect>';
    let livePath = '';
    // The heap's size: a step function of the sizes the collections chose.
    let size = firstHeapSize;
    let heapPath = 'M' + X(0) + ',' + Yc(size);
    for (const c of collections) { heapPath += ' L' + X(c.step) + ',' + Yc(size) + ' L' + X(c.step) + ',' + Yc(c.newSize); size = c.newSize; }
    heapPath += ' L' + X(totalSteps) + ',' + Yc(size);
    collections.filter((c) => inRange(c.step)).forEach((c, k) => { livePath += (k ? ' L' : 'M') + X(c.step) + ',' + Yc(c.live); });
    let usedPath = '';
    const stride = Math.max(1, Math.floor(N / 1500));
    for (let s = 0; s < N; s += stride) usedPath += (s ? ' L' : 'M') + X(firstStep + s) + ',' + Yc(used[s]);
    svg += '<path class="heap" d="' + heapPath + '"><title>heap size (cells)</title></path>';
    if (usedPath) svg += '<path class="used" d="' + usedPath + '"><title>cells in use</title></path>';
    if (livePath) svg += '<path class="live" d="' + livePath + '"><title>live cells after each collection</title></path>';
    collections.forEach((c, k) => {
      if (!inRange(c.step)) return;
      svg += '<line class="tick' + (k === view.chosenCollection ? ' chosen' : '') + '" data-collection="' + k + '" x1="' + X(c.step) + '" x2="' + X(c.step) + '" y1="' + (h - bottom) + '" y2="' + (h - bottom + 8) + '"><title>collection ' + (k + 1) + ' at step ' + c.step + ': ' + c.live + ' of ' + c.oldCells + ' cells live</title></line>';
    });
    svg += '<text x="2" y="' + (top + 8) + '">' + maxCells + '</text><text x="2" y="' + (h - bottom) + '">0</text>';
    svg += '<text x="' + left + '" y="' + (h - 2) + '">step ' + range[0] + '</text><text x="' + (w - right - 70) + '" y="' + (h - 2) + '">step ' + range[1] + '</text>';
    svg += '<line class="now" id="nowLine" x1="0" x2="0" y1="' + top + '" y2="' + (h - bottom) + '"/>';
    $('gcPlot').setAttribute('viewBox', '0 0 ' + w + ' ' + h);
    $('gcPlot').innerHTML = svg;
    $('gcPlot').dataset.x = JSON.stringify([left, w - left - right, range[0], range[1]]);
    $('gcSummary').textContent = collections.length + ' collection' + (collections.length === 1 ? '' : 's') + ' in the run' + (final ? '' : ' (so far)');
  }
  function renderPlotNow() {
    const [left, span, from, to] = JSON.parse($('gcPlot').dataset.x || '[0,0,0,0]');
    const x = left + span * (to > from ? (firstStep + M.s - from) / (to - from) : 0);
    const line = $('nowLine'); if (line) { line.setAttribute('x1', x); line.setAttribute('x2', x); }
  }
  // A chosen collection: what the heap held, what survived and where it went, as two strips of
  // cells (the old heap, survivors coloured by kind, garbage grey; the new heap) and counts.
  function renderCollection() {
    const k = view.chosenCollection;
    if (k < 0) { $('gcDetail').innerHTML = '<span class="hint">Choose a collection on the timeline, or go to one (g).</span>'; return; }
    const c = collections[k];
    let html = '<b>collection ' + (k + 1) + '</b> during step ' + c.step + ': asked for ' + c.request + ' cells with ' + c.oldCells + ' in use; ' + c.live + ' cells survived; the new heap holds ' + c.newSize + ' cells. ';
    const local = c.step - firstStep;
    if (!c.detailed) { $('gcDetail').innerHTML = html + '<span class="hint">(outside the recorded steps: no details)</span>'; return; }
    html += '<button id="gcBefore">go to the step before</button> <button id="gcAfter">go to the step after</button>';
    // The old heap is the state at step c.step, before the collection.
    const saved = M.s;
    goTo(local);
    const survivors = new Map();
    for (let p = 0; p < c.pairs; p++) survivors.set(W[c.pairsAt + 2 * p], W[c.pairsAt + 2 * p + 1]);
    const kept = {}, lost = {};
    const cv = document.createElement('canvas');
    const cells = c.oldCells;
    cv.width = Math.min(4000, Math.max(1, cells)); cv.height = 1;
    const ctx = cv.getContext('2d');
    const img = ctx.createImageData(cv.width, 1);
    const colour = { 1: [120, 140, 220], 2: [120, 140, 220], 3: [160, 160, 160], 4: [200, 160, 90], 5: [80, 170, 100], 6: [170, 110, 190], 8: [160, 160, 160] };
    const scale = cv.width / Math.max(1, cells);
    for (let i = 0; i < Math.min(cells, M.hp);) {
      const kind = M.heap[i], size = Math.max(2, nodeSize(i));
      const name = kind === K.Con ? constructorName(M.heap[i + 1]) : KIND_NAME[kind];
      const alive = survivors.has(i);
      (alive ? kept : lost)[name] = ((alive ? kept : lost)[name] || 0) + 1;
      const rgb = alive ? (colour[kind] || [0, 0, 0]) : [225, 225, 220];
      for (let x = Math.floor(i * scale); x < Math.max(Math.floor(i * scale) + 1, Math.floor((i + size) * scale)) && x < cv.width; x++) {
        img.data[4 * x] = rgb[0]; img.data[4 * x + 1] = rgb[1]; img.data[4 * x + 2] = rgb[2]; img.data[4 * x + 3] = 255;
      }
      i += size;
    }
    ctx.putImageData(img, 0, 0);
    goTo(saved);
    const list = (o) => Object.keys(o).sort((a, b) => o[b] - o[a]).map((n) => n + ' ' + o[n]).join(', ') || 'none';
    const total = (o) => Object.values(o).reduce((a, b) => a + b, 0);
    html += '<div>old heap, ' + cells + ' cells (coloured: survived, grey: garbage):</div>';
    $('gcDetail').innerHTML = html;
    $('gcDetail').appendChild(cv);
    const info = document.createElement('div');
    info.className = 'kinds';
    info.innerHTML = '<b>' + total(kept) + '</b> nodes survived: ' + esc(list(kept)) + '<br><b>' + total(lost) + '</b> nodes were garbage: ' + esc(list(lost));
    $('gcDetail').appendChild(info);
    $('gcBefore').onclick = () => show(local);
    $('gcAfter').onclick = () => show(local + 1);
  }

  // ---- The whole page at a step --------------------------------------------------------------
  const timings = {};
  const timed = (name, f) => { const t = performance.now(); f(); timings[name] = (timings[name] || 0) + performance.now() - t; };
  function render() {
    timed('code', renderCode);
    timed('stack', renderStack);
    timed('graph', renderGraph);
    timed('node', renderNodeInfo);
    timed('output', renderOutput);
    timed('plot', renderPlotNow);
    $('stepInput').value = String(firstStep + M.s);
    let status = 'of ' + totalSteps + (M.s === N - 1 && final && final.endRecorded ? ' (the end of the run)' : '');
    if (M.collected) status += ' \u2014 a collection ran during the last step';
    $('stepTotal').textContent = status;
    document.body.dataset.step = String(firstStep + M.s);
    document.body.dataset.pc = String(M.pc);
    $('stepLink').href = '#step=' + (firstStep + M.s);
    if (view.marked) renderCompare();
  }
  function show(s) {
    say('');
    goTo(s);
    if (M.collected) {
      const k = collections.indexOf(M.collected);
      if (k !== view.chosenCollection) { view.chosenCollection = k; renderPlotBase(); renderCollection(); }
    }
    render();
  }
  function say(text) { $('message').textContent = text; }

  // Searches: the first recorded step after (or before) the current one where test holds.
  function seek(test, direction, what) {
    for (let s = M.s + direction; s >= 0 && s < N; s += direction) {
      if (test(s)) { show(s); say(''); return true; }
    }
    say('no ' + what + (direction > 0 ? ' after' : ' before') + ' this step' + (direction > 0 && final && !final.endRecorded ? ' among the recorded steps' : ''));
    return false;
  }
  function chosenFunction() {
    const name = $('search').value.trim();
    const f = globals.find((g) => g.name === name) || globals.find((g) => g.name.startsWith(name) && name);
    if (!f) { say(name ? 'no function ' + name : 'type a function\'s name first'); return null; }
    $('search').value = f.name;
    return f;
  }
  const ops = { call: (f, d) => seek((s) => pcs[s] === f.address, d, 'call of ' + f.name),
    ret: (f, d) => seek((s) => s > 0 && bottoms[s] < bottoms[s - 1] && functionAt(pcs[s - 1]) === f, d, 'return from ' + f.name) };
  function nextCall(d) { const f = chosenFunction(); if (f) ops.call(f, d); }
  function nextReturn(d) { const f = chosenFunction(); if (f) ops.ret(f, d); }
  function nextUpdate(d) { seek((s) => updated[s] >= 0, d, 'update'); }
  const collectionSteps = new Set(collections.filter((c) => c.detailed).map((c) => c.step - firstStep + 1));
  function nextCollection(d) { seek((s) => collectionSteps.has(s), d, 'collection'); }

  function play() {
    if (view.playing) { clearInterval(view.playing); view.playing = null; $('play').textContent = 'play'; return; }
    if (M.s >= N - 1) show(0);
    const perTick = Math.max(1, Math.round(view.speed / 50));
    view.playing = setInterval(() => {
      if (M.s >= N - 1) { play(); return; }
      show(M.s + perTick);
    }, Math.max(20, 1000 / view.speed));
    $('play').textContent = 'pause';
  }

  // ---- Wiring --------------------------------------------------------------------------------
  $('file').textContent = data.file + (data.arguments.length ? ' ' + data.arguments.join(' ') : '');
  $('functionNames').innerHTML = globals.map((g) => '<option value="' + esc(g.name) + '">').join('');
  $('first').onclick = () => show(0);
  $('last').onclick = () => show(N - 1);
  $('back').onclick = (e) => stepBy(-1, e.shiftKey);
  $('forward').onclick = (e) => stepBy(1, e.shiftKey);
  $('play').onclick = play;
  $('speed').onchange = () => { view.speed = Number($('speed').value); if (view.playing) { play(); play(); } };
  $('stepInput').onchange = () => { const v = Number($('stepInput').value); if (Number.isFinite(v)) { show(v - firstStep); if (v < firstStep || v >= firstStep + N) say('step ' + v + ' is not among the recorded steps ' + firstStep + '\u2013' + (firstStep + N - 1)); } };
  $('nextCall').onclick = (e) => nextCall(e.shiftKey ? -1 : 1);
  $('nextReturn').onclick = (e) => nextReturn(e.shiftKey ? -1 : 1);
  $('nextUpdate').onclick = (e) => nextUpdate(e.shiftKey ? -1 : 1);
  $('nextCollection').onclick = (e) => nextCollection(e.shiftKey ? -1 : 1);
  $('search').onchange = () => { const f = chosenFunction(); if (f) { say(f.name + ': ' + f.arity + ' argument' + (f.arity === 1 ? '' : 's') + ', code at ' + f.address + ' (c: next call, r: next return)'); const l = definitionLines(f); if (l) $('source').scrollTop = $('source').children[l[0]].offsetTop - 20; } };
  $('depth').oninput = () => { view.depth = Number($('depth').value); $('depthValue').textContent = String(view.depth); renderGraph(); };
  $('wholeRun').onchange = () => { view.wholeRun = $('wholeRun').checked; renderPlotBase(); renderPlotNow(); };
  $('allFrames').onchange = () => { view.allFrames = $('allFrames').checked; renderGraph(); };
  $('unselect').onclick = () => { view.around = false; render(); };
  const select = (n, around) => { view.selected = n; if (around) view.around = true; renderGraph(); renderNodeInfo(); };
  $('nodeInfo').addEventListener('click', (e) => { const a = e.target.closest('[data-go]'); if (a) { e.preventDefault(); show(Number(a.dataset.go)); } });
  $('graph').addEventListener('click', (e) => { const g = e.target.closest('[data-node]'); if (g) select(Number(g.dataset.node), g.dataset.stub === '1'); });
  $('frames').addEventListener('click', (e) => { const g = e.target.closest('[data-node]'); if (g) select(Number(g.dataset.node), false); });
  $('source').addEventListener('click', (e) => {
    const line = e.target.closest('[data-line]');
    if (!line) return;
    const text = sourceLines[Number(line.dataset.line)];
    const m = /^(?:cfunction\s+)?([A-Za-z_][A-Za-z0-9_]*)/.exec(text);
    const f = m && globals.find((g) => g.name === m[1]);
    if (f) { $('search').value = f.name; say(f.name + ' chosen: c for its next call, r for its next return'); }
  });
  $('listing').addEventListener('click', (e) => { const d = e.target.closest('[data-pc]'); if (d) { const a = Number(d.dataset.pc); seek((s) => pcs[s] === a, 1, 'step at pc ' + a); } });
  $('output').addEventListener('click', (e) => { const d = e.target.closest('[data-step]'); if (d) show(Number(d.dataset.step) - firstStep + 1); });
  $('gcPlot').addEventListener('click', (e) => {
    const t = e.target.closest('[data-collection]');
    if (t) { view.chosenCollection = Number(t.dataset.collection); renderPlotBase(); renderPlotNow(); renderCollection(); }
  });
  document.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'INPUT' || e.target.tagName === 'SELECT') { if (e.key === 'Escape') e.target.blur(); return; }
    const d = e.shiftKey ? -1 : 1;
    switch (e.key) {
      case 'ArrowRight': stepBy(1, e.shiftKey); break;
      case 'ArrowLeft': stepBy(-1, e.shiftKey); break;
      case 'm': case 'M': mark(); break;
      case 'f': case 'F': fullWindow(); break;
      case 'Escape': if ($('graphPane').classList.contains('full')) fullWindow(false); else return; break;
      case ' ': play(); break;
      case 'Home': show(0); break;
      case 'End': show(N - 1); break;
      case 'c': case 'C': nextCall(d); break;
      case 'r': case 'R': nextReturn(d); break;
      case 'u': case 'U': nextUpdate(d); break;
      case 'g': case 'G': nextCollection(d); break;
      case '/': $('search').focus(); break;
      case '+': $('depth').value = String(view.depth + 1); $('depth').oninput(); break;
      case '-': $('depth').value = String(Math.max(1, view.depth - 1)); $('depth').oninput(); break;
      default: return;
    }
    e.preventDefault();
  });
  window.addEventListener('resize', () => { renderPlotBase(); renderPlotNow(); });

  const banner = [];
  if (malformed) banner.push('The recording is damaged: ' + malformed + '.');
  if (!final) banner.push('The run ended before its recording was complete (killed?): ' + N + ' steps were recorded.');
  else if (!final.endRecorded) banner.push('The run went past the recorded steps: steps ' + firstStep + '\u2013' + (firstStep + N - 1) + ' of ' + final.total + ' are shown (zelk trace --from N --steps M picks another window).');
  if (firstStep > 0) banner.push('The recording starts at step ' + firstStep + '.');
  if (banner.length) { $('banner').hidden = false; $('banner').textContent = banner.join(' '); }
  $('stepInput').min = String(firstStep); $('stepInput').max = String(firstStep + N - 1);

  // ---- Stepping by reduction -----------------------------------------------------------------
  // A reduction runs a function's code from its entry (UNWIND reaching a function with all its
  // arguments) to the next entry: the steps at which a function's first instruction is next.
  let reductionStarts = null;
  function reductions() {
    if (reductionStarts) return reductionStarts;
    const starts = new Set(globals.filter((g) => !g.cfunction).map((g) => g.address));
    reductionStarts = [];
    for (let s = 0; s < N; s++) if (starts.has(pcs[s])) reductionStarts.push(s);
    return reductionStarts;
  }
  function stepBy(direction, ten) {
    if (view.stepping !== 'reduction') { show(M.s + direction * (ten ? 10 : 1)); return; }
    const r = reductions();
    let target = direction > 0 ? N - 1 : 0;
    for (let times = ten ? 10 : 1, at = M.s; times > 0; times--) {
      let lo = 0, hi = r.length; // the first reduction start after at
      while (lo < hi) { const mid = (lo + hi) >> 1; if (r[mid] > at) hi = mid; else lo = mid + 1; }
      const k = direction > 0 ? lo : (r[lo - 1] === at ? lo - 2 : lo - 1);
      target = k >= 0 && k < r.length ? r[k] : (direction > 0 ? N - 1 : 0);
      at = target;
    }
    show(target);
    const f = functionAt(M.pc);
    if (f && f.address === M.pc) say('reduction of ' + f.name + ' (' + (reductions().indexOf(M.s) + 1) + ' of ' + reductions().length + ')');
  }
  $('stepping').onchange = () => { view.stepping = $('stepping').value; };

  // ---- Zoom, pan and the whole window ---------------------------------------------------------
  function zoomTo(z) {
    view.zoom = Math.min(4, Math.max(0.1, z));
    $('zoomValue').textContent = Math.round(view.zoom * 100) + '%';
    const g = $('graph');
    g.setAttribute('width', Math.round(Number(g.dataset.width) * view.zoom));
    g.setAttribute('height', Math.round(Number(g.dataset.height) * view.zoom));
  }
  $('zoomIn').onclick = () => zoomTo(view.zoom * 1.25);
  $('zoomOut').onclick = () => zoomTo(view.zoom / 1.25);
  $('zoomFit').onclick = () => {
    const g = $('graph'), box = $('graphBox');
    zoomTo(Math.min(box.clientWidth / Number(g.dataset.width), Math.max(box.clientHeight, 200) / Number(g.dataset.height), 2));
  };
  $('graphBox').addEventListener('wheel', (e) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    zoomTo(view.zoom * (e.deltaY < 0 ? 1.1 : 1 / 1.1));
  }, { passive: false });
  (function pan() {
    const box = $('graphBox');
    let from = null;
    box.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || e.target.closest('[data-node]')) return;
      from = { x: e.clientX, y: e.clientY, left: box.scrollLeft, top: box.scrollTop };
      box.classList.add('panning');
      e.preventDefault();
    });
    window.addEventListener('mousemove', (e) => {
      if (!from) return;
      box.scrollLeft = from.left - (e.clientX - from.x);
      box.scrollTop = from.top - (e.clientY - from.y);
    });
    window.addEventListener('mouseup', () => { from = null; box.classList.remove('panning'); });
  })();
  function fullWindow(on) {
    const pane = $('graphPane');
    const full = on === undefined ? !pane.classList.contains('full') : on;
    pane.classList.toggle('full', full);
    $('fullWindow').textContent = full ? 'leave full window' : 'full window';
  }
  $('fullWindow').onclick = () => fullWindow();

  // ---- Export of the graph as drawn -----------------------------------------------------------
  function graphSvg() {
    const g = $('graph');
    const rules = [];
    for (const sheet of Array.from(document.styleSheets))
      for (const rule of Array.from(sheet.cssRules || [])) if (rule.selectorText && rule.selectorText.indexOf('#graph') >= 0) rules.push(rule.cssText);
    const w = g.dataset.width, h = g.dataset.height;
    const vars = getComputedStyle(document.documentElement);
    const root = ['--app', '--con', '--num', '--glb', '--ind', '--new', '--changed', '--selected'].map((v) => v + ': ' + vars.getPropertyValue(v).trim()).join('; ');
    return '<svg id="graph" xmlns="http://www.w3.org/2000/svg" width="' + w + '" height="' + h + '" viewBox="0 0 ' + w + ' ' + h + '">' +
      '<style>#graph { ' + root + '; background: #fff } ' + rules.join('\n') + '</style><rect width="100%" height="100%" fill="#fff"/>' + g.innerHTML + '</svg>';
  }
  function graphPng(scale) {
    return new Promise((resolve, reject) => {
      const svg = graphSvg();
      const image = new Image();
      image.onload = () => {
        const canvas = document.createElement('canvas');
        canvas.width = Math.ceil(Number($('graph').dataset.width) * scale);
        canvas.height = Math.ceil(Number($('graph').dataset.height) * scale);
        const c = canvas.getContext('2d');
        c.scale(scale, scale);
        c.drawImage(image, 0, 0);
        resolve(canvas.toDataURL('image/png'));
      };
      image.onerror = () => reject(new Error('the graph could not be drawn as an image'));
      image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
    });
  }
  function download(name, url) {
    const a = document.createElement('a');
    a.href = url; a.download = name;
    document.body.appendChild(a); a.click(); a.remove();
  }
  const exportName = (ext) => data.file.replace(/\.zelk$/, '') + '-step-' + (firstStep + M.s) + '.' + ext;
  $('exportSvg').onclick = () => download(exportName('svg'), URL.createObjectURL(new Blob([graphSvg()], { type: 'image/svg+xml' })));
  $('exportPng').onclick = () => graphPng(2).then((url) => download(exportName('png'), url), (e) => say(e.message));

  // ---- Two steps compared ---------------------------------------------------------------------
  // The marked step's state is kept; every step shown is compared with it.
  function mark() {
    view.marked = { s: M.s, pc: M.pc, bottom: M.bottom, sp: M.sp, hp: M.hp, heap: M.heap.slice(0, M.hp), stack: M.stack.slice(0, M.sp) };
    $('comparePane').hidden = false;
    renderCompare();
  }
  function unmark() { view.marked = null; $('comparePane').hidden = true; }
  $('mark').onclick = mark;
  $('unmark').onclick = unmark;
  function summaryIn(heap, hp, i) {
    if (i < 0 || i >= hp) return 'outside the heap';
    const k = heap[i];
    if (k === K.App) return '@ #' + heap[i + 1] + ' #' + heap[i + 2];
    if (k === K.Ind || k === K.Idn) return 'Ind \u2192 #' + heap[i + 1];
    if (k === K.Num) return String(heap[i + 1]);
    if (k === K.Chr) return charText(heap[i + 1]);
    if (k === K.Con) { const f = []; for (let j = 0; j < heap[i + 2]; j++) f.push('#' + heap[i + 3 + j]); return constructorName(heap[i + 1]) + (f.length ? ' ' + f.join(' ') : ''); }
    if (k === K.Glb) { const g = globalName(i); return (g || 'global') + '/' + heap[i + 1]; }
    return '?' + k;
  }
  function sizeIn(heap, i) { const k = heap[i]; return k === K.App || k === K.Glb ? 3 : k === K.Con ? heap[i + 2] + 3 : k === K.Idn ? heap[i + 2] : 2; }
  function comparison() {
    const a = view.marked, b = { s: M.s, pc: M.pc, bottom: M.bottom, sp: M.sp, hp: M.hp, heap: M.heap, stack: M.stack };
    const [from, to] = a.s <= b.s ? [a, b] : [b, a];
    const between = collections.filter((c) => c.step - firstStep + 1 > from.s && c.step - firstStep + 1 <= to.s).length;
    const result = { from: firstStep + from.s, to: firstStep + to.s, steps: to.s - from.s, collections: between, created: [], updated: [],
      stackBefore: [], stackAfter: [], output: '' };
    for (let j = from.sp - 1; j >= from.bottom && result.stackBefore.length < 40; j--) result.stackBefore.push('#' + from.stack[j] + ' ' + summaryIn(from.heap, from.hp, from.stack[j]));
    for (let j = to.sp - 1; j >= to.bottom && result.stackAfter.length < 40; j--) result.stackAfter.push('#' + to.stack[j] + ' ' + summaryIn(to.heap, to.hp, to.stack[j]));
    if (between === 0) {
      for (let i = from.hp; i < to.hp && result.created.length < 200; i += Math.max(2, sizeIn(to.heap, i))) result.created.push('#' + i + ' ' + summaryIn(to.heap, to.hp, i));
      for (let i = 0; i < from.hp; i += Math.max(2, sizeIn(from.heap, i))) {
        let same = true;
        for (let c = 0; c < sizeIn(from.heap, i) && same; c++) same = from.heap[i + c] === to.heap[i + c];
        if (!same && result.updated.length < 200) result.updated.push('#' + i + ' ' + summaryIn(from.heap, from.hp, i) + ' \u21D2 ' + summaryIn(to.heap, to.hp, i));
      }
    }
    for (const o of outputs) if (o.step - firstStep + 1 > from.s && o.step - firstStep + 1 <= to.s && o.stream <= 2) result.output += o.text;
    return result;
  }
  function renderCompare() {
    const r = comparison();
    $('compareTitle').textContent = 'step ' + r.from + ' to step ' + r.to + ': ' + plural(r.steps, 'step', 'steps') +
      (r.collections ? ', ' + plural(r.collections, 'collection', 'collections') + ' between them' : '');
    const list = (title, items, cls) => '<div><h3>' + title + '</h3>' + (items.length ? items.map((t) => '<div class="' + (cls || '') + '">' + esc(t) + '</div>').join('') : '<div class="hint">none</div>') + '</div>';
    const stackDiff = r.stackBefore.join('\n') === r.stackAfter.join('\n');
    $('compare').innerHTML = (r.collections ? '<div class="hint">A collection ran between the two steps and moved every node: only the stacks and the output compare.</div>' : '') +
      (r.collections ? '' : list('nodes created', r.created, 'added') + list('nodes overwritten (before \u21D2 after)', r.updated)) +
      list('current frame at step ' + r.from + ', top first', r.stackBefore, stackDiff ? '' : 'removed') + list('current frame at step ' + r.to + ', top first', r.stackAfter, stackDiff ? '' : 'added') +
      list('output between them', r.output ? r.output.split(/(?<=\n)/) : []);
  }

  // ---- A link to a step -----------------------------------------------------------------------
  function stepFromLink() {
    const m = /^#step=(\d+)$/.exec(location.hash);
    return m ? Number(m[1]) - firstStep : null;
  }
  $('stepLink').onclick = (e) => {
    e.preventDefault();
    try { history.replaceState(null, '', '#step=' + (firstStep + M.s)); } catch (err) { /* a page without an address of its own */ }
    say('the address now leads to step ' + (firstStep + M.s));
  };
  window.addEventListener('hashchange', () => { const s = stepFromLink(); if (s !== null) show(Math.max(0, Math.min(N - 1, s))); });

  // The page's interface for scripts (the tests drive it through this).
  window.zelkTrace = { timings, steps: N, firstStep, show, state: () => ({ step: firstStep + M.s, index: M.s, pc: M.pc,
    fn: functionAt(M.pc) ? functionAt(M.pc).name : null, sp: M.sp, bottom: M.bottom, hp: M.hp }),
    outputs: () => outputs.slice(), collections: () => collections.length, final: () => final,
    nextCall: (name, d) => { $('search').value = name; nextCall(d || 1); },
    nextReturn: (name, d) => { $('search').value = name; nextReturn(d || 1); },
    nextUpdate: (d) => nextUpdate(d || 1), nextCollection: (d) => nextCollection(d || 1),
    stepBy: (d) => stepBy(d || 1, false), setStepping: (mode) => { view.stepping = mode; $('stepping').value = mode; },
    reductions: () => reductions().length, zoom: (z) => { if (z) zoomTo(z); return view.zoom; }, fullWindow,
    exportSvg: graphSvg, exportPng: () => graphPng(1), mark, unmark, comparison: () => (view.marked ? comparison() : null),
    message: () => $('message').textContent };

  if (N === 0) { $('banner').hidden = false; $('banner').textContent = 'No step was recorded.'; return; }
  renderPlotBase();
  renderCollection();
  const linked = stepFromLink();
  show(linked === null ? 0 : Math.max(0, Math.min(N - 1, linked)));
  window.zelkTrace.startMs = performance.now() - started;
})();

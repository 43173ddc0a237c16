// The playground's page: the editor, the examples, Run/Stop/Trace, the output panes and the link.
// Every run is a worker of its own (worker.js) given the compiled WebAssembly module; Stop ends
// the worker. Served over HTTP the files come beside this one; in the one-file build they are
// inline (zelkBundle).
"use strict";

(function () {
  const bundle = window.zelkBundle || null;
  const $ = (id) => document.getElementById(id);
  const editor = $("editor"), gutter = $("gutter");

  // The two programs: the plain one for Run, the recording one for Trace (fetched when first used).
  function blobUrl(text, type) { return URL.createObjectURL(new Blob([text], {type})); }
  function base64Bytes(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }
  const programs = {};
  function program(kind) {
    if (programs[kind]) return programs[kind];
    const name = kind === "record" ? "zelk_play_record" : "zelk_play";
    let module, factory;
    if (bundle) {
      module = WebAssembly.compile(base64Bytes(bundle[kind + "Wasm"]));
      factory = {text: bundle[kind + "Js"]};
    } else {
      const url = new URL(name + ".wasm", location.href);
      module = WebAssembly.compileStreaming ? WebAssembly.compileStreaming(fetch(url))
                                            : fetch(url).then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));
      factory = new URL(name + ".js", location.href).href;
    }
    programs[kind] = module.then((m) => ({module: m, factory, exportName: name}));
    return programs[kind];
  }
  const workerUrl = bundle ? blobUrl(bundle.workerJs, "text/javascript") : "worker.js";

  // The worker of the next plain run, started while nothing runs: it loads the program's script
  // and makes the run's instance ahead of it, so that a run starts at its compilation.
  // spareReady resolves when that worker is ready (or taken).
  let spare = null, spareReady = Promise.resolve();
  async function startSpare() {
    if (spare) return;
    spare = new Worker(workerUrl);
    const worker = spare;
    spareReady = new Promise((resolve) => {
      worker.onmessage = (event) => { if (event.data.kind === "prepared") resolve(); };
      worker.ready = resolve;
    });
    const prog = await program("plain");
    if (spare === worker)
      worker.postMessage({kind: "prepare", module: prog.module, factory: prog.factory, exportName: prog.exportName});
  }
  function takeWorker(record) {
    if (record || !spare) return new Worker(workerUrl);
    const worker = spare;
    spare = null;
    worker.ready();
    return worker;
  }

  // One run: resolves with {stdout, stderr, status, files, page?, stopped?}; onOutput(stream,
  // text) sees the output as it comes.
  let current = null;
  async function run(job, onOutput) {
    stop();
    const prog = await program(job.record ? "record" : "plain");
    return new Promise((resolve) => {
      const worker = takeWorker(job.record);
      const started = performance.now();
      current = {worker, resolve, started};
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.kind === "prepared") return;
        if (m.kind === "output") {
          if (onOutput) onOutput(m.stream, m.text);
          return;
        }
        worker.terminate();
        if (current && current.worker === worker) current = null;
        m.milliseconds = performance.now() - started;
        resolve(m);
        startSpare();
      };
      worker.onerror = (event) => {
        worker.terminate();
        if (current && current.worker === worker) current = null;
        resolve({stdout: "", stderr: "Error: " + event.message + "\n", status: 1, files: {}});
      };
      worker.postMessage(Object.assign({module: prog.module, factory: prog.factory, exportName: prog.exportName},
                                       job));
    });
  }
  function stop() {
    if (!current) return false;
    current.worker.terminate();
    const {resolve} = current;
    current = null;
    resolve({stopped: true, stdout: null, stderr: null, status: null, files: {}});
    startSpare();
    return true;
  }

  // The editor: line numbers, Tab, Ctrl+Enter.
  function lines() { return editor.value.split("\n").length; }
  let marked = new Set();
  function drawGutter() {
    let text = "";
    const n = lines();
    for (let k = 1; k <= n; ++k) text += (marked.has(k) ? "<span class=marked>" + k + "</span>" : k) + "\n";
    gutter.innerHTML = text;
    gutter.scrollTop = editor.scrollTop;
  }
  editor.addEventListener("input", () => { marked = new Set(); drawGutter(); });
  editor.addEventListener("scroll", () => { gutter.scrollTop = editor.scrollTop; });
  editor.addEventListener("keydown", (e) => {
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      document.execCommand("insertText", false, "  ");
    }
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); runNow(false); }
    if (e.key === "Escape" && current) { e.preventDefault(); stopNow(); }
  });
  function goTo(line, column) {
    const all = editor.value.split("\n");
    let at = 0;
    for (let k = 0; k < line - 1 && k < all.length; ++k) at += all[k].length + 1;
    at += Math.max(0, column - 1);
    editor.focus();
    editor.setSelectionRange(at, at + 1);
    const lineHeight = parseFloat(getComputedStyle(editor).lineHeight) || 19;
    editor.scrollTop = Math.max(0, (line - 5) * lineHeight);
  }

  // Input files: name and text, as many as wanted.
  function addFile(name, text) {
    const row = document.createElement("div");
    row.className = "file";
    row.innerHTML = '<input class=fileName placeholder="name"> <button class=removeFile>remove</button><textarea class=fileText spellcheck=false></textarea>';
    row.querySelector(".fileName").value = name || "";
    row.querySelector(".fileText").value = text || "";
    row.querySelector(".removeFile").onclick = () => { row.remove(); countFiles(); };
    $("fileList").appendChild(row);
    countFiles();
  }
  function countFiles() {
    const n = $("fileList").children.length;
    $("fileCount").textContent = n ? "(" + n + ")" : "";
  }
  function inputFiles() {
    const files = {};
    for (const row of $("fileList").children) {
      const name = row.querySelector(".fileName").value.trim();
      if (name) files[name] = row.querySelector(".fileText").value;
    }
    return files;
  }
  $("addFile").onclick = () => { addFile("", ""); $("filesBox").open = true; };

  // Arguments: blank-separated words; "..." keeps blanks inside a word.
  function splitArgs(text) {
    const words = [];
    const pattern = /"([^"]*)"|(\S+)/g;
    let m;
    while ((m = pattern.exec(text))) words.push(m[1] !== undefined ? m[1] : m[2]);
    return words;
  }
  function joinArgs(words) { return words.map((w) => (/\s/.test(w) || w === "" ? '"' + w + '"' : w)).join(" "); }

  // The program's name in messages, as `zelk run NAME` would show it.
  let programName = "prog.zelk";

  // Output panes.
  const escapeHtml = (s) => s.replace(/[&<>]/g, (c) => ({"&": "&amp;", "<": "&lt;", ">": "&gt;"}[c]));
  let stderrText = "";
  function drawStderr() {
    const showGc = $("showGc").checked;
    const place = new RegExp("^" + programName.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + ":(\\d+):(\\d+):");
    const html = [];
    marked = new Set();
    for (const line of stderrText.split(/(?<=\n)/)) {
      if (/^gc: /.test(line)) {
        if (showGc) html.push("<span class=gc>" + escapeHtml(line) + "</span>");
        continue;
      }
      const m = place.exec(line);
      if (m) {
        marked.add(Number(m[1]));
        html.push('<span class=place data-line="' + m[1] + '" data-column="' + m[2] + '">' +
                  escapeHtml(line.slice(0, m[0].length)) + "</span>" + escapeHtml(line.slice(m[0].length)));
      } else {
        html.push(escapeHtml(line));
      }
    }
    $("stderr").innerHTML = html.join("");
    drawGutter();
  }
  $("showGc").onchange = drawStderr;
  $("stderr").addEventListener("click", (e) => {
    const t = e.target.closest(".place");
    if (t) goTo(Number(t.dataset.line), Number(t.dataset.column));
  });
  function clearOutput() {
    $("stdout").textContent = "";
    stderrText = "";
    drawStderr();
    $("status").textContent = "";
    $("status").className = "";
    $("writtenBox").hidden = true;
    $("written").innerHTML = "";
  }
  function showResult(result) {
    if (result.stopped) {
      $("status").textContent = "stopped";
      $("status").className = "failed";
      return;
    }
    $("stdout").textContent = result.stdout;
    stderrText = result.stderr;
    drawStderr();
    $("status").textContent = "exit status " + result.status + " \u00b7 " + Math.round(result.milliseconds) + " ms";
    $("status").className = result.status === 0 ? "ok" : "failed";
    const names = Object.keys(result.files || {});
    $("writtenBox").hidden = names.length === 0;
    $("written").innerHTML = names.map((n) => "<div><b>" + escapeHtml(n) + "</b><pre class=stream>" +
                                               escapeHtml(result.files[n]) + "</pre></div>").join("");
  }

  function setRunning(running, what) {
    $("run").disabled = running;
    $("trace").disabled = running;
    $("stop").disabled = !running;
    $("state").textContent = running ? what : "";
  }

  function job(record) {
    return {name: programName, source: editor.value, args: splitArgs($("args").value), files: inputFiles(), record};
  }

  let lastResult = null;
  async function runNow(record) {
    clearOutput();
    setRunning(true, record ? "recording\u2026" : "running\u2026");
    let streamedOut = "";
    const result = await run(job(record), (stream, text) => {
      if (stream === 1) { streamedOut += text; $("stdout").textContent = streamedOut; }
      else { stderrText += text; drawStderr(); }
    });
    if (result.stopped) {
      setRunning(false);
      showResult(result);
      return result;
    }
    setRunning(false);
    lastResult = result;
    showResult(result);
    if (record) openTrace(result);
    return result;
  }
  function stopNow() {
    if (stop()) setRunning(false);
  }
  $("run").onclick = () => runNow(false);
  $("stop").onclick = stopNow;
  $("trace").onclick = () => runNow(true);

  // The trace view of a recorded run.
  let traceUrl = null;
  function openTrace(result) {
    if (!result.page) {
      $("traceNote").textContent = result.pageError || "";
      return;
    }
    if (traceUrl) URL.revokeObjectURL(traceUrl);
    traceUrl = blobUrl(result.page, "text/html");
    $("traceFrame").src = traceUrl;
    $("traceTab").href = traceUrl;
    $("traceNote").textContent = "";
    $("traceView").hidden = false;
  }
  $("closeTrace").onclick = () => { $("traceView").hidden = true; editor.focus(); };

  // The link: the program, its name and its arguments in the URL's fragment.
  function encodeText(text) {
    const bytes = new TextEncoder().encode(text);
    let raw = "";
    for (const b of bytes) raw += String.fromCharCode(b);
    return btoa(raw).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  function decodeText(text) {
    const raw = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return new TextDecoder().decode(bytes);
  }
  function link() {
    const parts = ["name=" + encodeURIComponent(programName), "code=" + encodeText(editor.value)];
    if ($("args").value.trim()) parts.push("args=" + encodeText($("args").value));
    return location.href.replace(/#.*$/, "") + "#" + parts.join("&");
  }
  $("share").onclick = async () => {
    const url = link();
    history.replaceState(null, "", url);
    try { await navigator.clipboard.writeText(url); $("state").textContent = "link copied"; }
    catch (e) { $("state").textContent = "link in the address bar"; }
  };
  function fromLink() {
    const fields = {};
    for (const part of location.hash.replace(/^#/, "").split("&")) {
      const k = part.indexOf("=");
      if (k > 0) fields[part.slice(0, k)] = part.slice(k + 1);
    }
    if (!fields.code) return false;
    try {
      editor.value = decodeText(fields.code);
      programName = fields.name ? decodeURIComponent(fields.name) : "prog.zelk";
      $("args").value = fields.args ? decodeText(fields.args) : "";
    } catch (e) {
      return false;
    }
    return true;
  }

  // The examples.
  const examples = window.zelkExamples || [];
  function showExample(k) {
    const e = examples[k];
    editor.value = e.source;
    programName = e.name;
    $("args").value = joinArgs(e.args);
    $("fileList").innerHTML = "";
    for (const [name, text] of Object.entries(e.files)) addFile(name, text);
    countFiles();
    marked = new Set();
    drawGutter();
    clearOutput();
  }
  examples.forEach((e, k) => {
    const option = document.createElement("option");
    option.value = k;
    option.textContent = e.label;
    $("examples").appendChild(option);
  });
  $("examples").onchange = () => {
    stopNow();
    showExample(Number($("examples").value));
    history.replaceState(null, "", location.href.replace(/#.*$/, ""));
    runNow(false);
  };

  // What the tests drive.
  window.zelkPlayground = {
    examples,
    run: (j) => run(Object.assign({args: [], files: {}, record: false}, j)),
    runPage: runNow,
    stop: stopNow,
    link,
    select(k) { $("examples").value = String(k); $("examples").onchange(); },
    last: () => lastResult,
    idle: () => spareReady, // the next run's worker made ahead
    firstResult: null,
  };

  // Opens with the program of the link, or the first example, and runs it at once.
  if (!fromLink() && examples.length) showExample(0);
  drawGutter();
  startSpare();
  window.zelkPlayground.firstResult = runNow(false).then((result) => {
    window.zelkPlayground.firstResultAt = performance.now();
    return result;
  });
})();

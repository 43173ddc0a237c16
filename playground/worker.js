// One run of a program: the page starts a worker per run and ends it to stop the run. The
// program is the WebAssembly module the page compiled once; each phase instantiates it afresh,
// with a file system that holds the source and the input files. The page starts the worker of its
// next plain run ahead of it, while nothing runs: that worker loads the program's script, makes
// the run's instance and reads the prelude in it at once, and the run then finds them done.
//   in:  {kind: "prepare", factory, exportName, module} (at most once, before the run), then
//        {factory (a URL, or {text}), exportName, module, name, source, args, files, record,
//         from, steps}
//   out: {kind: "prepared"} when the instance made ahead is there, {kind: "output", stream, text}
//        while it runs (at most every 50 ms), then
//        {kind: "done", stdout, stderr, status, files, page, error}
"use strict";

const decoder = new TextDecoder();

function collector(stream, streamed) {
  const bytes = [];
  let sent = 0, last = 0;
  return {
    bytes,
    put(c) {
      if (c === null) return;
      bytes.push(c & 255);
      const now = Date.now();
      if (streamed && now - last > 50) {
        last = now;
        postMessage({kind: "output", stream, text: decoder.decode(new Uint8Array(bytes.slice(sent)), {stream: true})});
        sent = bytes.length;
      }
    },
    text() { return decoder.decode(new Uint8Array(bytes)); },
  };
}

// A fresh instance of the program, not yet run, with its output collected.
async function made(factory, module, streamed) {
  const out = collector(1, streamed), err = collector(2, streamed);
  const fresh = {out, err, status: null, M: null};
  fresh.M = await factory({
    noInitialRun: true,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    },
    stdin: () => null,
    stdout: out.put,
    stderr: err.put,
    onExit(code) { fresh.status = code; },
    print() {},
    printErr() {},
  });
  fresh.M.FS.mkdir("/work");
  fresh.M.FS.chdir("/work");
  return fresh;
}

// Runs the program's main with argv in a fresh instance (the one made ahead, or a new one);
// files: name (in /work, or an absolute path) -> text or bytes.
async function instance(factory, module, argv, files, streamed, ahead) {
  const run = ahead || await made(factory, module, streamed);
  const M = run.M;
  for (const [name, content] of Object.entries(files))
    M.FS.writeFile(name.startsWith("/") ? name : "/work/" + name, content);
  try {
    const returned = M.callMain(argv);
    if (run.status === null) run.status = returned;
  } catch (e) {
    if (!(e && e.name === "ExitStatus")) throw e;
    run.status = e.status;
  }
  return {M, stdout: run.out.text(), stderr: run.err.text(), status: run.status};
}

// The files of /work that the run wrote: new ones, and inputs it changed.
function writtenFiles(M, inputs) {
  const written = {};
  for (const name of M.FS.readdir("/work")) {
    if (name === "." || name === "..") continue;
    const path = "/work/" + name;
    if (!M.FS.isFile(M.FS.stat(path).mode)) continue;
    const text = M.FS.readFile(path, {encoding: "utf8"});
    if (!(name in inputs) || inputs[name] !== text) written[name] = text;
  }
  return written;
}

// The browser's own stack overflow (deep recursion in the compiler) as the compiler would say it.
function explained(e) {
  if (e instanceof RangeError || /call stack|too much recursion/i.test(String(e)))
    return "Error: the program nests too deeply for the browser's stack; zelk run compiles it\n";
  return "Error: " + String(e && e.message || e) + "\n";
}

// A script of the page's own origin, or its text (a page opened from disk may not load one).
function load(job) {
  if (!self[job.exportName]) {
    if (typeof job.factory === "string") importScripts(job.factory);
    else (0, eval)(job.factory.text + "\n;self." + job.exportName + " = " + job.exportName + ";");
  }
  return self[job.exportName];
}

// The instance made ahead for a plain run of that program (a promise), if any.
let ahead = null;

onmessage = async (event) => {
  const job = event.data;
  if (job.kind === "prepare") {
    ahead = {exportName: job.exportName,
             made: Promise.resolve().then(() => made(load(job), job.module, true)).then((fresh) => {
               if (fresh.M._zelkPrepare) fresh.M._zelkPrepare();
               return fresh;
             }).catch(() => null)};
    ahead.made.then(() => postMessage({kind: "prepared"}));
    return;
  }
  try {
    const factory = load(job);
    const inputs = Object.assign({}, job.files);
    const files = Object.assign({}, inputs, {[job.name]: job.source});
    if (!job.record) {
      const madeAhead = ahead && ahead.exportName === job.exportName ? await ahead.made : null;
      const run = await instance(factory, job.module, [job.name, ...job.args], files, true, madeAhead);
      postMessage({kind: "done", stdout: run.stdout, stderr: run.stderr, status: run.status,
                   files: writtenFiles(run.M, files)});
      return;
    }
    const window = [String(job.from || 0), String(job.steps || 100000)];
    const run = await instance(factory, job.module,
                               ["--record", "/tmp/run.log", ...window, job.name, ...job.args], files, true);
    let log = null;
    try { log = run.M.FS.readFile("/tmp/run.log"); } catch (e) { log = null; }
    const result = {kind: "done", stdout: run.stdout, stderr: run.stderr, status: run.status,
                    files: writtenFiles(run.M, files), page: null, log};
    if (log) {
      const page = await instance(factory, job.module,
                                  ["--page", "/tmp/run.log", String(run.status), "/tmp/page.html", ...window,
                                   job.name, ...job.args],
                                  {[job.name]: job.source, "/tmp/run.log": log}, false);
      result.page = page.status === 0 ? page.M.FS.readFile("/tmp/page.html", {encoding: "utf8"}) : null;
      if (page.status !== 0) result.pageError = page.stderr;
    }
    postMessage(result);
  } catch (e) {
    postMessage({kind: "done", stdout: "", stderr: explained(e), status: 1, files: {}, error: String(e)});
  }
};

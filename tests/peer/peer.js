'use strict';
// What the peer tests share: the schema loaded by grpc-js, the programs
// under test (started through the emulator on a cross build), free ports.

const childProcess = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

let grpc;
let protoLoader;
try {
  grpc = require('@grpc/grpc-js');
  protoLoader = require('@grpc/proto-loader');
} catch (error) {
  console.error(`${error.message}\nThe peer's packages are missing: ` +
                'run scripts/install-peer-deps');
  process.exit(1);
}

const kSchema = path.join(__dirname, '..', '..', 'protocol',
                          'tarsel_ptz_driver_entry.proto');
const kService = 'tpdentry.TarselPtzDriverEntry';
// Slow under the sanitizers and the emulator.
const kStartLimitMs = 30000;
const kPollMs = 5;

// Numbers for enums, so that a direction outside the enum shows as itself;
// every field present, so that a false state reads as false.
const definition = protoLoader.loadSync(kSchema, {
  keepCase: true,
  longs: String,
  enums: Number,
  defaults: true,
});
const Service = grpc.loadPackageDefinition(definition).tpdentry
                    .TarselPtzDriverEntry;
const methods = definition[kService];

// node <test> --driver <path> --demo <path> [-- <launcher words>]
function options() {
  const args = process.argv.slice(2);
  const split = args.indexOf('--');
  const own = split < 0 ? args : args.slice(0, split);
  const result = {launcher: split < 0 ? [] : args.slice(split + 1)};
  for (let i = 0; i + 1 < own.length; i += 2) {
    result[own[i].replace(/^--/, '')] = own[i + 1];
  }
  return result;
}

const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

// A program under test; its standard output and error are collected.
class Program {
  constructor(program, args, env = {}) {
    const {launcher} = options();
    const words = [...launcher, program, ...args];
    this.out = '';
    this.err = '';
    this.child = childProcess.spawn(words[0], words.slice(1), {
      env: {...process.env, ...env},
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    children.add(this.child);
    this.child.stdout.setEncoding('utf8');
    this.child.stderr.setEncoding('utf8');
    this.child.stdout.on('data', (text) => { this.out += text; });
    this.child.stderr.on('data', (text) => { this.err += text; });
    this.ended = new Promise((resolve) => {
      this.child.on('close', (code, signal) => {
        children.delete(this.child);
        resolve({code, signal, out: this.out, err: this.err});
      });
    });
  }

  // Resolves true once standard output holds `text`, false when the
  // program ends first or the time is up.
  async waitForOut(text, limitMs, from = 0) {
    const deadline = Date.now() + limitMs;
    let running = true;
    this.ended.then(() => { running = false; });
    while (!this.out.includes(text, from)) {
      if (!running || Date.now() > deadline) return this.out.includes(text, from);
      await sleep(kPollMs);
    }
    return true;
  }

  stop(signal = 'SIGTERM') {
    this.child.kill(signal);
    return this.ended;
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

function lines(text) {
  return text.split('\n').filter((line, i, all) => i < all.length - 1 ||
                                                   line !== '');
}

// The driver program on a free port with the stand-in camera's trace.
class Driver {
  static async start(env = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarsel_peer_'));
    const port = await freePort();
    const trace = path.join(dir, 'camera.trace');
    const program = new Program(
        options().driver,
        ['-i', '127.0.0.1', '-p', String(port), '-u', 'operator', '-k',
         'secret'],
        {...env, TARSEL_PTZ_CAMERA_TRACE: trace});
    const driver = new Driver(dir, port, trace, program);
    if (!await program.waitForOut('[Info] Server listening on ',
                                  kStartLimitMs)) {
      await driver.stop();
      throw new Error(`the driver did not start: ${program.err}`);
    }
    return driver;
  }

  constructor(dir, port, trace, program) {
    this.dir = dir;
    this.port = port;
    this.traceFile = trace;
    this.program = program;
    this.client = new Service(`127.0.0.1:${port}`,
                              grpc.credentials.createInsecure());
  }

  trace() {
    return fs.existsSync(this.traceFile) ?
        lines(fs.readFileSync(this.traceFile, 'utf8')) : [];
  }

  async stop() {
    if (this.client) this.client.close();
    const result = await this.program.stop();
    fs.rmSync(this.dir, {recursive: true, force: true});
    return result;
  }
}

// One unary call; resolves {error, reply}.
function call(client, method, request, callOptions = {}) {
  return new Promise((resolve) => {
    client[method](request, new grpc.Metadata(), callOptions,
                   (error, reply) => resolve({error, reply}));
  });
}

function deadline(ms) {
  return {deadline: Date.now() + ms};
}

module.exports = {
  grpc, Service, methods, kService, options, Program, Driver, call, deadline,
  freePort, lines, sleep,
};

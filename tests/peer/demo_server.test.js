'use strict';
// grpc-js in the driver's place on localhost:48057: what tarsel_ptz_demo
// sends for each command line, and what it prints for the answers.

const assert = require('node:assert/strict');
const test = require('node:test');

const {grpc, Service, options, Program} = require('./peer.js');

const kDemoPort = 48057;
const kRunLimitMs = 30000;
const [nega, stop, posi] = [0, 1, 2];

// Records each call as [method, value of the request's one field] and
// answers each with `answer`: {state} or {status: {code, details}}.
class RecordingDriver {
  static async start() {
    const driver = new RecordingDriver();
    await new Promise((resolve, reject) => {
      driver.server.bindAsync(
          `localhost:${kDemoPort}`, grpc.ServerCredentials.createInsecure(),
          (error) => error ? reject(error) : resolve());
    });
    return driver;
  }

  constructor() {
    this.calls = [];
    this.answer = {state: true};
    const handler = (method, field) => (call, callback) => {
      const value = call.request[field];
      this.calls.push([method, typeof value === 'boolean' ? Number(value) :
                                                             value]);
      if (this.answer.status) {
        callback(this.answer.status);
      } else {
        callback(null, {state: this.answer.state});
      }
    };
    this.server = new grpc.Server();
    this.server.addService(Service.service, {
      tpdPan: handler('tpdPan', 'direction'),
      tpdTilt: handler('tpdTilt', 'direction'),
      tpdZoom: handler('tpdZoom', 'direction'),
      tpdFocus: handler('tpdFocus', 'multi'),
      tpdLight: handler('tpdLight', 'state'),
      tpdReset: handler('tpdReset', 'dummy'),
    });
  }

  stop() {
    return new Promise((resolve) => this.server.tryShutdown(resolve));
  }
}

function runDemo(args) {
  const demo = new Program(options().demo, args);
  const timer = setTimeout(() => demo.stop('SIGKILL'), kRunLimitMs);
  return demo.ended.finally(() => clearTimeout(timer));
}

const pan = (direction) => ['tpdPan', direction];
const tilt = (direction) => ['tpdTilt', direction];
const zoom = (direction) => ['tpdZoom', direction];
const light = (on) => ['tpdLight', Number(on)];
const reset = ['tpdReset', 1];

// Command line, the calls it sends in order, and the option parser's
// complaint when it ends in the usage line. How each value is read is
// tested against the C++ server beside the demo; here what counts is what
// reaches another implementation.
const kCases = [
  ['no options', [], [], null],
  ['one of each in order', ['-p', '1', '-t', '-1', '-z', '0', '-l', '1', '-r'],
   [pan(posi), tilt(nega), zoom(stop), light(true), reset], null],
  // nega is the empty message on the wire.
  ['every direction on every axis',
   ['-p', '-1', '-p', '0', '-p', '1', '-t', '-1', '-t', '0', '-t', '1', '-z',
    '-1', '-z', '0', '-z', '1'],
   [pan(nega), pan(stop), pan(posi), tilt(nega), tilt(stop), tilt(posi),
    zoom(nega), zoom(stop), zoom(posi)],
   null],
  ['light off and on', ['-l', '0', '-l', '1', '-l', '-3'],
   [light(false), light(true), light(false)], null],
  ['values read as numbers',
   ['-p', '0.9', '-t', '1e300', '-z', 'nan', '-p-1', '-l', '4294967297'],
   [pan(stop), tilt(posi), zoom(stop), pan(nega), light(true)], null],
  ['repeated reset', ['-r', '-r'], [reset, reset], null],
  ['unknown option stops the rest', ['-p', '1', '-x', '-t', '1'], [pan(posi)],
   'invalid option -- \'x\''],
  ['value missing at the end', ['-r', '-p'], [reset],
   'option requires an argument -- \'p\''],
];

test('the demo sends one call per option, in order', {timeout: 300000},
     async (t) => {
       const driver = await RecordingDriver.start();
       try {
         for (const [name, args, calls, complaint] of kCases) {
           await t.test(name, async () => {
             driver.calls = [];
             const result = await runDemo(args);
             assert.deepEqual(driver.calls, calls);
             assert.equal(result.out, '');
             const demo = options().demo;
             assert.equal(result.err, complaint === null ? '' :
                 `${demo}: ${complaint}\n` +
                 `Usage: ${demo} -p <pan> -t <tilt> -z <zoom> -l <light>\n`);
             assert.equal(result.code, complaint === null ? 0 : 1);
           });
         }
       } finally {
         await driver.stop();
       }
     });

// The answer every call gets, and the line the demo prints for each.
const kAnswers = [
  ['state false prints nothing', {state: false}, ''],
  ['a failed status prints its code and message',
   {status: {code: grpc.status.FAILED_PRECONDITION, details: 'camera busy'}},
   '9: camera busy\n'],
  ['an empty message still ends the line',
   {status: {code: grpc.status.NOT_FOUND, details: ''}}, '5: \n'],
  ['a message may hold anything',
   {status: {code: grpc.status.UNKNOWN, details: 'a: b\tc %s %d'}},
   '2: a: b\tc %s %d\n'],
];

test('the demo reports each failed call and goes on', {timeout: 300000},
     async (t) => {
       const driver = await RecordingDriver.start();
       try {
         for (const [name, answer, line] of kAnswers) {
           await t.test(name, async () => {
             driver.calls = [];
             driver.answer = answer;
             const result = await runDemo(['-p', '1', '-l', '1', '-r']);
             assert.deepEqual(driver.calls, [pan(posi), light(true), reset]);
             assert.equal(result.out, line.repeat(3));
             assert.equal(result.err, '');
             assert.equal(result.code, 0);
           });
         }
       } finally {
         await driver.stop();
       }
     });

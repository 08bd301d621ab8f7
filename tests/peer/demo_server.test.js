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
// complaint when it ends in the usage line.
const kCases = [
  ['no options', [], [], null],
  ['one of each in order', ['-p', '1', '-t', '-1', '-z', '0', '-l', '1', '-r'],
   [pan(posi), tilt(nega), zoom(stop), light(true), reset], null],
  ['pan 0.9', ['-p', '0.9'], [pan(stop)], null],
  ['pan -0.9', ['-p', '-0.9'], [pan(stop)], null],
  ['pan 0', ['-p', '0'], [pan(stop)], null],
  ['pan abc', ['-p', 'abc'], [pan(stop)], null],
  ['pan 1', ['-p', '1'], [pan(posi)], null],
  ['pan 1.5', ['-p', '1.5'], [pan(posi)], null],
  ['pan -1 as its own word', ['-p', '-1'], [pan(nega)], null],
  ['pan -2.7', ['-p', '-2.7'], [pan(nega)], null],
  ['pan 1e300', ['-p', '1e300'], [pan(posi)], null],
  ['pan -1e300', ['-p', '-1e300'], [pan(nega)], null],
  ['pan nan', ['-p', 'nan'], [pan(stop)], null],
  ['pan -1 joined', ['-p-1'], [pan(nega)], null],
  ['tilt and zoom read as pan does', ['-t', '2.5', '-z', '-0.5', '-z', '-3'],
   [tilt(posi), zoom(stop), zoom(nega)], null],
  ['light 1', ['-l', '1'], [light(true)], null],
  ['light 1.9', ['-l', '1.9'], [light(true)], null],
  ['light 0', ['-l', '0'], [light(false)], null],
  ['light 0.9', ['-l', '0.9'], [light(false)], null],
  ['light -3', ['-l', '-3'], [light(false)], null],
  ['light abc', ['-l', 'abc'], [light(false)], null],
  ['light 2^32', ['-l', '4294967296'], [light(false)], null],
  ['light 2^32 + 1', ['-l', '4294967297'], [light(true)], null],
  ['repeated option', ['-p', '1', '-p', '1'], [pan(posi), pan(posi)], null],
  ['word between options', ['-p', '1', 'word', '-t', '-1'],
   [pan(posi), tilt(nega)], null],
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

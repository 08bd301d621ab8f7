'use strict';
// grpc-js as the driver's client: every method against the real driver
// program and its stand-in camera.

const assert = require('node:assert/strict');
const test = require('node:test');

const {grpc, Service, methods, kService, Driver, call, deadline, lines} =
    require('./peer.js');

const kCallLimitMs = 20000;
const kAutoStopLimitMs = 15000;
const kAutoStop = '[Info] No new command in 3s, auto stop.';
const [nega, stop, posi] = [0, 1, 2];

// In order, on one driver: each command, its reply's state, the camera
// calls and the line it causes.
const kSteps = [
  ['pan stop, as remembered', 'tpdPan', {direction: stop}, false, [], null],
  ['pan clockwise', 'tpdPan', {direction: posi}, true,
   ['set_ptz_ctrl 60 0 0'], '[Info] tpdPan: direction clockwise.'],
  ['pan clockwise again', 'tpdPan', {direction: posi}, false, [], null],
  ['pan counterclockwise', 'tpdPan', {direction: nega}, true,
   ['set_ptz_ctrl -60 0 0'], '[Info] tpdPan: direction counterclockwise.'],
  ['tilt down', 'tpdTilt', {direction: nega}, true, ['set_ptz_ctrl 0 -60 0'],
   '[Info] tpdTilt: direction down.'],
  ['tilt up', 'tpdTilt', {direction: posi}, true, ['set_ptz_ctrl 0 60 0'],
   '[Info] tpdTilt: direction up.'],
  ['zoom in', 'tpdZoom', {direction: posi}, true, ['set_ptz_ctrl 0 0 60'],
   '[Info] tpdZoom: zoom +.'],
  ['zoom 5, outside the enum', 'tpdZoom', {direction: 5}, false, [], null],
  ['zoom stop after 5', 'tpdZoom', {direction: stop}, true,
   ['set_ptz_ctrl 0 0 0'], '[Info] tpdZoom: zoom stop.'],
  ['zoom out', 'tpdZoom', {direction: nega}, true, ['set_ptz_ctrl 0 0 -60'],
   '[Info] tpdZoom: zoom -.'],
  ['focus, smallest value', 'tpdFocus', {multi: '-9223372036854775808'},
   false, [], null],
  ['focus, largest value', 'tpdFocus', {multi: '9223372036854775807'}, false,
   [], null],
  ['light on', 'tpdLight', {state: true}, true, ['set_ptz_aux 0 0'],
   '[Info] tpdLight: light on.'],
  ['light on again', 'tpdLight', {state: true}, false, [], null],
  ['light off', 'tpdLight', {state: false}, true, ['set_ptz_aux 0 1'],
   '[Info] tpdLight: light off.'],
  ['reset', 'tpdReset', {dummy: true}, true, ['reset_zoom', 'reset_position'],
   '[Info] tpdReset: reset ptz.'],
];

function startLines(port) {
  return ['[Info] Version 0.1.4', '[Info] Server init successfully.',
          `[Info] Server listening on 0.0.0.0:${port}`];
}

test('every method answers by the remembered state', {timeout: 120000},
     async () => {
       const driver = await Driver.start();
       try {
         const calls = ['open 127.0.0.1'];
         const out = startLines(driver.port);
         for (const [name, method, request, state, camera, line] of kSteps) {
           const {error, reply} = await call(driver.client, method, request,
                                             deadline(kCallLimitMs));
           assert.equal(error, null, name);
           assert.deepEqual(reply, {state}, name);
           calls.push(...camera);
           if (line) out.push(line);
         }
         // The light re-armed the watchdog; its stop sets every axis back.
         assert.ok(await driver.program.waitForOut(kAutoStop,
                                                   kAutoStopLimitMs));
         calls.push('set_ptz_ctrl 0 0 0');
         out.push(kAutoStop);
         const {reply} = await call(driver.client, 'tpdTilt', {direction: stop},
                                    deadline(kCallLimitMs));
         assert.deepEqual(reply, {state: false}, 'tilt stop after the stop');

         assert.deepEqual(driver.trace(), calls);
         const ended = await driver.stop();
         assert.deepEqual(lines(ended.out), out);
         assert.equal(ended.err, '');
       } finally {
         await driver.stop();
       }
     });

// A call on a path that the service does not have, or with bytes that no
// request parses from.
function rawCall(client, method, bytes, ms) {
  return new Promise((resolve) => {
    client.makeUnaryRequest(
        `/${kService}/${method}`, (buffer) => buffer,
        methods.tpdPan.responseDeserialize, bytes, new grpc.Metadata(),
        deadline(ms), (error, reply) => resolve({error, reply}));
  });
}

test('failed calls end with the status codes gRPC gives them',
     {timeout: 120000}, async () => {
       const driver = await Driver.start();
       try {
         for (const method of Object.keys(methods)) {
           const {error} = await rawCall(driver.client, method,
                                         Buffer.from([0x08, 0x80]),
                                         kCallLimitMs);
           assert.equal(error?.code, grpc.status.INTERNAL, method);
         }
         const unknown = await rawCall(driver.client, 'tpdIris',
                                       Buffer.alloc(0), kCallLimitMs);
         assert.equal(unknown.error?.code, grpc.status.UNIMPLEMENTED);

         // The reset goes on in the driver after its caller gave up.
         const cut = await call(driver.client, 'tpdReset', {dummy: true},
                                deadline(200));
         assert.equal(cut.error?.code, grpc.status.DEADLINE_EXCEEDED);
         assert.ok(await driver.program.waitForOut(
             '[Info] tpdReset: reset ptz.', kCallLimitMs));

         const pan = await call(driver.client, 'tpdPan', {direction: posi},
                                deadline(kCallLimitMs));
         assert.deepEqual(pan, {error: null, reply: {state: true}});
         assert.deepEqual(driver.trace(),
                          ['open 127.0.0.1', 'reset_zoom', 'reset_position',
                           'set_ptz_ctrl 60 0 0']);

         await driver.stop();
         const client = new Service(`127.0.0.1:${driver.port}`,
                                    grpc.credentials.createInsecure());
         const gone = await call(client, 'tpdPan', {direction: stop},
                                 deadline(kCallLimitMs));
         client.close();
         assert.equal(gone.error?.code, grpc.status.UNAVAILABLE);
       } finally {
         await driver.stop();
       }
     });

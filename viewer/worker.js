// The conversions, one at a time, in the module built from the filter and its host.
// A request: {id, file, format: 'html' | 'text'}. The answers, in order:
//   {id, kind: 'piece', text}          output up to a line end, as it is written
//   {id, kind: 'progress', done, total} bytes of the file read so far
//   {id, kind: 'done', status, message} 0 converted, 1 not Wang IWP, 2 failed
//   {id, kind: 'info', info}           what `iwpconv info` reports, for an html request
//                                      converted; else null. The last answer.
'use strict';

var current = null;
var decoder = new TextDecoder('utf-8');
var ready = createIwpModule({
  onOutput: function (bytes) {
    self.postMessage({ id: current, kind: 'piece', text: decoder.decode(bytes) });
  },
  onProgress: function (done, total) {
    self.postMessage({ id: current, kind: 'progress', done: done, total: total });
  }
});
var queue = Promise.resolve();

function convertOne(module, request, bytes) {
  current = request.id;
  var at = module._malloc(Math.max(1, bytes.length));
  var nameBytes = module.lengthBytesUTF8(request.file.name) + 1;
  var name = module._malloc(nameBytes);
  var answered = false, info = null;
  try {
    module.HEAPU8.set(bytes, at);
    module.stringToUTF8(request.file.name, name, nameBytes);
    var status = module._iwpview_convert(at, bytes.length, request.format === 'text' ? 1 : 0, 0, name);
    self.postMessage({ id: request.id, kind: 'done', status: status,
                       message: module.UTF8ToString(module._iwpview_message()) });
    answered = true;
    // After the document, which the page can show meanwhile: the description reads the
    // file once more, and the filter converts it once more to count.
    if (request.format !== 'text' && status === 0)
      info = JSON.parse(module.UTF8ToString(module._iwpview_info(at, bytes.length)));
  } catch (error) {
    if (!answered) self.postMessage({ id: request.id, kind: 'done', status: 2, message: 'the conversion failed: ' + error });
    else console.warn('iwpview: ' + request.file.name + ': no description: ' + error);
  } finally {
    module._free(name);
    module._free(at);
    self.postMessage({ id: request.id, kind: 'info', info: info });
  }
}

self.onmessage = function (event) {
  var request = event.data;
  queue = queue.then(function () {
    return Promise.all([ready, request.file.arrayBuffer()]);
  }).then(function (loaded) {
    convertOne(loaded[0], request, new Uint8Array(loaded[1]));
  }, function (error) {
    self.postMessage({ id: request.id, kind: 'done', status: 2, message: 'cannot read the file: ' + error });
    self.postMessage({ id: request.id, kind: 'info', info: null });
  });
};

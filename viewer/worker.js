// The conversions, one at a time, in the module built from the filter and its host.
// A request: {id, file, format: 'html' | 'text'}. The answers, in order:
//   {id, kind: 'piece', text}          output up to a line end, as it is written
//   {id, kind: 'progress', done, total} bytes of the file read so far
//   {id, kind: 'info', info}           what `iwpconv info` reports (html requests only)
//   {id, kind: 'done', status, message} 0 converted, 1 not Wang IWP, 2 failed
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
  try {
    module.HEAPU8.set(bytes, at);
    var status = module._iwpview_convert(at, bytes.length, request.format === 'text' ? 1 : 0, 0);
    var message = module.UTF8ToString(module._iwpview_message());
    if (request.format !== 'text' && status === 0)
      self.postMessage({ id: request.id, kind: 'info',
                         info: JSON.parse(module.UTF8ToString(module._iwpview_info(at, bytes.length))) });
    self.postMessage({ id: request.id, kind: 'done', status: status, message: message });
  } finally {
    module._free(at);
  }
}

self.onmessage = function (event) {
  var request = event.data;
  queue = queue.then(function () {
    return Promise.all([ready, request.file.arrayBuffer()]);
  }).then(function (loaded) {
    convertOne(loaded[0], request, new Uint8Array(loaded[1]));
  }).catch(function (error) {
    self.postMessage({ id: request.id, kind: 'done', status: 2, message: (request.format === 'text' ? 'cannot save the text: ' : 'cannot convert the file: ') + error });
  });
};

// The page: opens the files dropped or picked, has the worker convert each, and shows
// each document as the HTML format shows it, in an <article data-name="FILE">.
//
// The HTML arrives in pieces and is parsed as it comes, in a document of its own; the
// page moves what the parser has finished into the article, so that the first
// paragraphs show while the rest converts. The format's style goes into the page once,
// with each selector scoped to the articles, and its script runs on each article once
// the document is complete, with `document` standing for the article.
'use strict';

(function () {
  var nonce = document.currentScript.nonce;
  var workerSource = document.getElementById('worker-source').textContent;
  var worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' })));
  var documents = document.getElementById('documents');
  var status = document.getElementById('status');
  var input = document.getElementById('files');
  var pending = new Map();  // request id -> its handlers
  var nextId = 1;
  var nextDocument = 1;
  var scopedStyles = new Set();
  var scriptRunners = new Map();

  worker.onmessage = function (event) {
    var m = event.data, handlers = pending.get(m.id);
    if (!handlers) return;
    if (m.kind === 'piece') handlers.piece(m.text);
    else if (m.kind === 'progress') handlers.progress(m.done, m.total);
    else if (m.kind === 'done') handlers.done(m.status, m.message);
    else if (m.kind === 'info') {
      pending.delete(m.id);
      if (m.info) handlers.info(m.info);
    }
  };
  worker.onerror = function (event) {
    event.preventDefault();
    status.textContent = 'The converter stopped: ' + (event.message || 'unknown error') + '. Reload the page to go on.';
  };

  function request(file, format, handlers) {
    var id = nextId++;
    pending.set(id, handlers);
    worker.postMessage({ id: id, file: file, format: format });
  }

  function element(name, attributes, text) {
    var e = document.createElement(name);
    Object.keys(attributes || {}).forEach(function (k) { e.setAttribute(k, attributes[k]); });
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // Each rule of the format's style, applied inside the articles only; what it says of
  // the page's body it says of the article.
  function scopeRule(rule, scope) {
    if (rule.selectorText !== undefined) {
      var selectors = rule.selectorText.split(',').map(function (s) {
        s = s.trim();
        if (/^(:root|html|body)(?![\w-])/.test(s)) return scope + s.replace(/^((:root|html)\s*>?\s*body|:root|html|body)/, '');
        return scope + ' ' + s;
      });
      return selectors.join(', ') + ' { ' + rule.style.cssText + ' }';
    }
    if (rule.cssRules && rule.conditionText !== undefined) {
      var inner = Array.prototype.map.call(rule.cssRules, function (r) { return scopeRule(r, scope); });
      return '@media ' + rule.conditionText + ' { ' + inner.join('\n') + ' }';
    }
    return rule.cssText;
  }

  function addScopedStyle(cssText) {
    if (scopedStyles.has(cssText)) return;
    scopedStyles.add(cssText);
    var sheet = new CSSStyleSheet();
    sheet.replaceSync(cssText);
    var rules = Array.prototype.map.call(sheet.cssRules, function (r) { return scopeRule(r, 'article.iwp-document'); });
    document.head.appendChild(element('style', { 'data-from': 'html-format' }, rules.join('\n')));
  }

  // The format's script, run with `document` answering for the article: its queries
  // find the article's elements only; everything else is the page's.
  function runScoped(code, root) {
    var run = scriptRunners.get(code);
    if (!run) {
      var s = element('script', {}, 'window.__iwpFormatScript = function (document) {\n' + code + '\n};');
      s.nonce = nonce;
      document.head.appendChild(s);
      s.remove();
      run = window.__iwpFormatScript;
      delete window.__iwpFormatScript;
      scriptRunners.set(code, run);
    }
    var own = {
      querySelector: function (s) { return root.querySelector(s); },
      querySelectorAll: function (s) { return root.querySelectorAll(s); },
      getElementsByTagName: function (s) { return root.getElementsByTagName(s); },
      getElementsByClassName: function (s) { return root.getElementsByClassName(s); },
      body: root,
      documentElement: root,
      // The article is complete when the script runs: what waits for the document runs now.
      addEventListener: function (type, listener, options) {
        if (type !== 'DOMContentLoaded' && type !== 'readystatechange') return document.addEventListener(type, listener, options);
        if (typeof listener === 'function') listener.call(root, new Event(type));
        else if (listener && listener.handleEvent) listener.handleEvent(new Event(type));
      }
    };
    run(new Proxy(document, {
      get: function (target, key) {
        if (Object.prototype.hasOwnProperty.call(own, key)) return own[key];
        var value = Reflect.get(target, key);
        return typeof value === 'function' ? value.bind(target) : value;
      }
    }));
  }

  // Parses the HTML as it arrives and moves each finished node into the article. The
  // last child at each level may still grow, so the article holds a shallow copy of it
  // until the parser has gone past it.
  function HtmlPieces(article) {
    this.article = article;
    this.parsed = document.implementation.createHTMLDocument('');
    this.parsed.open();
    this.copies = new WeakMap();
    this.scripts = [];
    this.styled = false;
  }
  HtmlPieces.prototype.write = function (text) {
    this.parsed.write(text);
    this.move(false);
  };
  HtmlPieces.prototype.end = function () {
    this.parsed.close();
    this.move(true);
    var article = this.article;
    // Without its script the document is still shown, with tabs of a fixed width.
    this.scripts.forEach(function (code) {
      try {
        runScoped(code, article);
      } catch (error) {
        console.error('iwpview: the HTML format\'s script failed on ' + article.dataset.name + ': ' + error);
      }
    });
  };
  HtmlPieces.prototype.move = function (all) {
    var body = this.parsed.body;
    if (!body || (!all && !body.firstChild)) return;
    if (!this.styled) {
      this.styled = true;
      this.parsed.querySelectorAll('head style').forEach(function (s) { addScopedStyle(s.textContent); });
    }
    this.moveChildren(body, this.article, all);
  };
  HtmlPieces.prototype.moveChildren = function (from, to, all) {
    while (from.firstChild && (all || from.firstChild !== from.lastChild)) {
      var n = from.firstChild, copy = this.copies.get(n);
      if (copy) {
        this.moveChildren(n, copy, true);
        n.remove();
      } else if (n.nodeType === Node.ELEMENT_NODE && n.localName === 'script') {
        this.scripts.push(n.textContent);
        n.remove();
      } else {
        to.appendChild(n);
      }
    }
    var last = from.lastChild;
    if (all || !last || last.nodeType !== Node.ELEMENT_NODE || last.localName === 'script') return;
    var open = this.copies.get(last);
    if (!open) {
      open = document.importNode(last, false);
      this.copies.set(last, open);
      to.appendChild(open);
    }
    this.moveChildren(last, open, false);
  };

  function save(name, extension, type, parts) {
    var a = element('a', { download: name.replace(/\.[^.]*$/, '') + extension });
    a.href = URL.createObjectURL(new Blob(parts, { type: type }));
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(a.href); }, 60000);
  }

  function describe(list, term, detail) {
    list.appendChild(element('dt', {}, term));
    list.appendChild(element('dd', {}, detail));
  }

  function showInfo(panel, info) {
    var list = element('dl');
    describe(list, 'Size', info.size + ' bytes, ' + Math.ceil(info.size / 1024) + ' blocks');
    describe(list, 'Text streams', String(info.streams.length));
    info.streams.forEach(function (s, k) {
      describe(list, 'Stream ' + (k + 1),
               'first block ' + s.firstBlock + ', chain of ' + s.chainBlocks + ' blocks, end marker ' +
               (s.endMarker ? 'found' : 'not found') + ', ' + s.textBytes + ' text bytes; run table: ' +
               s.runPairs + ' pairs in ' + s.runWindows + ' windows' +
               (s.endMarker && !s.runTableClosed ? ' (not closed)' : '') + '; ' + s.formatLines +
               ' format lines; ' + s.characters + ' characters');
    });
    describe(list, 'Paragraphs', info.paragraphs + ', characters: ' + info.characters);
    panel.appendChild(list);
    var problems = element('ul', { class: 'problems' });
    info.problems.forEach(function (p) { problems.appendChild(element('li', {}, 'damaged: ' + p + '; converted as far as it goes')); });
    if (info.characters === 0) problems.appendChild(element('li', {}, 'warning: the document holds no text'));
    if (problems.firstChild) {
      panel.appendChild(element('h3', {}, 'Problems'));
      panel.appendChild(problems);
    } else {
      panel.appendChild(element('p', { class: 'no-problems' }, 'Problems: none'));
    }
  }

  function open(file) {
    var n = nextDocument++;
    var section = element('section', { class: 'document', 'aria-labelledby': 'document-' + n });
    section.appendChild(element('h2', { id: 'document-' + n, tabindex: '-1' }, file.name));
    var actions = element('div', { class: 'actions' });
    var asText = element('button', { type: 'button', disabled: '' }, 'Save as text');
    var asHtml = element('button', { type: 'button', disabled: '' }, 'Save as HTML');
    var close = element('button', { type: 'button' }, 'Close');
    asText.setAttribute('aria-label', 'Save ' + file.name + ' as text');
    asHtml.setAttribute('aria-label', 'Save ' + file.name + ' as HTML');
    close.setAttribute('aria-label', 'Close ' + file.name);
    actions.append(asText, asHtml, close);
    var progressLine = element('div', { class: 'progress-line' });
    var bar = element('progress', { max: '1', value: '0', 'aria-label': 'Converting ' + file.name });
    progressLine.append(bar, element('span', {}, 'Converting…'));
    var panel = element('section', { class: 'info', 'aria-label': 'About ' + file.name });
    panel.appendChild(element('h3', {}, 'Document information'));
    var reading = element('p', {}, 'Reading the file’s structure…');
    panel.appendChild(reading);
    var article = element('article', { class: 'iwp-document', 'data-name': file.name, tabindex: '0',
                                       'aria-label': file.name });
    section.append(actions, progressLine, panel, article);
    documents.appendChild(section);

    var html = [];
    var pieces = new HtmlPieces(article);
    var started = performance.now();
    request(file, 'html', {
      piece: function (text) {
        html.push(text);
        pieces.write(text);
      },
      progress: function (done, total) { bar.value = total > 0 ? done / total : 1; },
      info: function (info) {
        reading.remove();
        showInfo(panel, info);
        section.classList.add('described');
      },
      done: function (code, message) {
        progressLine.remove();
        if (code !== 0) {
          pieces.parsed.close();
          panel.remove();
          article.remove();
          asText.remove();
          asHtml.remove();
          section.classList.add('failed');
          section.insertBefore(element('p', { class: 'message', role: 'alert' }, file.name + ': ' + message), actions);
          status.textContent = file.name + ': ' + message;
          return;
        }
        pieces.end();
        asText.disabled = false;
        asHtml.disabled = false;
        section.dataset.seconds = ((performance.now() - started) / 1000).toFixed(3);
        section.classList.add('shown');
        status.textContent = file.name + ' is open.';
      }
    });

    asHtml.addEventListener('click', function () { save(file.name, '.html', 'text/html', html); });
    asText.addEventListener('click', function () {
      var text = [];
      asText.disabled = true;
      request(file, 'text', {
        piece: function (t) { text.push(t); },
        progress: function () {},
        info: function () {},
        done: function (code, message) {
          asText.disabled = false;
          if (code === 0) save(file.name, '.txt', 'text/plain', text);
          else status.textContent = file.name + ': ' + message;
        }
      });
    });
    close.addEventListener('click', function () {
      var next = section.nextElementSibling || section.previousElementSibling;
      section.remove();
      (next ? next.querySelector('h2') : input).focus();
      status.textContent = file.name + ' closed.';
    });
  }

  function openAll(files) {
    var list = Array.prototype.slice.call(files);
    if (list.length === 0) return;
    status.textContent = 'Opening ' + list.length + (list.length === 1 ? ' document.' : ' documents.');
    list.forEach(open);
  }

  input.addEventListener('change', function () {
    openAll(input.files);
    input.value = '';
  });
  document.addEventListener('dragover', function (e) {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', function (e) {
    if (e.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', function (e) {
    e.preventDefault();
    document.body.classList.remove('dragging');
    if (e.dataTransfer) openAll(e.dataTransfer.files);
  });
})();

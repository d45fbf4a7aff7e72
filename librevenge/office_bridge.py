"""iwpconv's bridge to LibreOffice: one headless LibreOffice, started once, that exports
every OpenDocument text iwpconv sends as PDF/A-2 or DOCX, until iwpconv closes the pipe.

iwpconv runs one bridge per worker and speaks to it on its standard input and output:

  request   b"EXPORT <format> <timeout-s> <odt-bytes> <title-bytes> <source-bytes>\\n",
            then the document, the title and the source name (UTF-8)
  answer    b"OK <bytes>\\n" and the exported file, or b"ERR <bytes>\\n" and the reason

The first line the bridge writes is b"READY\\n" once LibreOffice answers, or an ERR.
LibreOffice runs with a user profile of its own in a private temporary folder, so it
never touches the user's profile or a LibreOffice the user has open, and in a process
group of its own, which the bridge ends as a whole: when iwpconv closes the pipe, when
iwpconv is gone (killed outright, the bridge notices within a second), and on SIGTERM,
SIGINT or SIGHUP. A document that takes longer than its time limit ends that LibreOffice;
the next document starts a new one.

    python3 office_bridge.py --soffice /usr/bin/soffice
    python3 office_bridge.py --check            # can this Python reach LibreOffice?
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

try:
    import uno
    from com.sun.star.beans import PropertyValue
    from com.sun.star.connection import NoConnectException
except ImportError as e:  # reported by --check and at start
    uno = None
    IMPORT_ERROR = str(e)

FILTERS = {"pdf": "writer_pdf_Export", "docx": "MS Word 2007 XML"}
START_SECONDS = 60


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


class Office:
    """One LibreOffice and the connection to it."""

    def __init__(self, soffice, folder):
        self.soffice, self.folder = soffice, folder
        self.process, self.desktop, self.count = None, None, 0
        # Start and stop take turns, and once the bridge closes nothing starts again, so
        # that no LibreOffice outlives it.
        self.lock, self.closed = threading.Lock(), False

    def start(self):
        self.count += 1
        profile = os.path.join(self.folder, "profile")
        pipe = "iwpconv-%d-%d-%s" % (os.getpid(), self.count, os.path.basename(self.folder))
        cmd = [self.soffice, "-env:UserInstallation=" + uno.systemPathToFileUrl(profile), "--headless",
               "--invisible", "--nologo", "--norestore", "--nodefault", "--nolockcheck", "--nofirststartwizard",
               "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe]
        # Its home and its temporary files inside the folder too, which goes as a whole.
        scratch = os.path.join(self.folder, "tmp")
        os.makedirs(scratch, exist_ok=True)
        env = dict(os.environ, HOME=self.folder, TMPDIR=scratch)
        with self.lock:
            if self.closed:
                raise RuntimeError("the bridge is closing")
            process = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=env, start_new_session=True)
            self.process = process
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + START_SECONDS
        while True:
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except NoConnectException:
                if process.poll() is not None:
                    raise RuntimeError("LibreOffice (%s) ended at start with status %d" %
                                       (self.soffice, process.returncode))
                if time.monotonic() > deadline:
                    raise RuntimeError("LibreOffice (%s) did not answer within %d s" % (self.soffice, START_SECONDS))
                time.sleep(0.1)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        with self.lock:
            if self.process is not process:
                raise RuntimeError("LibreOffice was ended while it started")
            self.desktop = desktop

    def stop(self, politely=True, final=False):
        """Ends this LibreOffice and every process it started: asked first, when POLITELY,
        then by signal. FINAL: none starts again."""
        with self.lock:
            self.closed = self.closed or final
            process, self.process, desktop, self.desktop = self.process, None, self.desktop, None
        if process is None:
            return
        if politely and desktop is not None and process.poll() is None:
            closer = threading.Thread(target=lambda: _quietly(desktop.terminate), daemon=True)
            closer.start()
            closer.join(5)
        for sig, wait in ((signal.SIGTERM, 2), (signal.SIGKILL, 5)):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                process.wait(wait)
            except subprocess.TimeoutExpired:
                continue
            if not _group_alive(process.pid):
                break

    def export(self, odt, fmt, title, source, job):
        if self.desktop is None:
            self.start()
        src = os.path.join(self.folder, "in-%d.odt" % job)
        dst = os.path.join(self.folder, "out-%d.%s" % (job, fmt))
        with open(src, "wb") as f:
            f.write(odt)
        try:
            doc = self.desktop.loadComponentFromURL(uno.systemPathToFileUrl(src), "_blank", 0,
                                                    (prop("Hidden", True), prop("ReadOnly", True)))
            if doc is None:
                raise RuntimeError("LibreOffice could not open the document")
            try:
                info = doc.getDocumentProperties()
                info.Title = title
                info.Subject = "Converted from the Wang IWP document " + source
                info.Keywords = ("Wang IWP", source)
                args = [prop("FilterName", FILTERS[fmt])]
                if fmt == "pdf":
                    data = (prop("SelectPdfVersion", 2), prop("EmbedStandardFonts", True),
                            prop("UseTaggedPDF", True), prop("ExportFormFields", False))
                    args.append(prop("FilterData", uno.Any("[]com.sun.star.beans.PropertyValue", data)))
                uno.invoke(doc, "storeToURL", (uno.systemPathToFileUrl(dst), tuple(args)))
            finally:
                _quietly(lambda: doc.close(True))
            with open(dst, "rb") as f:
                return f.read()
        finally:
            for p in (src, dst):
                _quietly(lambda: os.unlink(p))


def _quietly(call):
    try:
        call()
    except Exception:
        pass


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except (ProcessLookupError, PermissionError):
        return False


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(office, requests, answers):
    def answer(status, payload):
        answers.write(b"%s %d\n" % (status, len(payload)) + payload)
        answers.flush()

    job = 0
    while True:
        header = requests.readline()
        if not header:
            return
        words = header.split()
        if len(words) != 6 or words[0] != b"EXPORT" or words[1].decode() not in FILTERS:
            answer(b"ERR", b"a request the bridge does not know")
            return
        fmt, limit = words[1].decode(), float(words[2])
        sizes = [int(w) for w in words[3:]]
        parts = [read_exact(requests, n) for n in sizes]
        if any(p is None for p in parts):
            return
        odt, title, source = parts[0], parts[1].decode("utf-8", "replace"), parts[2].decode("utf-8", "replace")
        job += 1
        # A LibreOffice ended by the last document's time limit starts again first, within
        # its own limit, so that the document's limit is its export's alone.
        if office.desktop is None:
            try:
                office.start()
            except Exception as e:
                office.stop(politely=False)
                answer(b"ERR", ("cannot start LibreOffice again: %s" % (e,)).encode("utf-8", "replace"))
                continue
        # The time limit ends LibreOffice, which ends the call into it with an error.
        expired = threading.Event()

        def on_time_limit():
            expired.set()
            office.stop(politely=False)

        timer = threading.Timer(limit, on_time_limit)
        timer.daemon = True
        timer.start()
        try:
            answer(b"OK", office.export(odt, fmt, title, source, job))
        except Exception as e:
            if expired.is_set():
                answer(b"ERR", b"LibreOffice took longer than the time limit of %g s" % limit)
            else:
                answer(b"ERR", ("LibreOffice could not export the document: %s" % (e,)).encode("utf-8", "replace"))
                office.stop(politely=False)  # a LibreOffice in an unknown state is not reused
        finally:
            timer.cancel()
            if expired.is_set():
                office.stop(politely=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--soffice")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    answers = sys.stdout.buffer
    if uno is None:
        sys.stdout.write("ERR the Python UNO bridge is missing (%s): install python3-uno\n" % IMPORT_ERROR)
        return 1
    if args.check:
        sys.stdout.write("OK\n")
        return 0

    folder = tempfile.mkdtemp(prefix="iwpconv-office-")
    office = Office(args.soffice, folder)
    started, finished = threading.Event(), threading.Event()

    # Called from the main thread (the end of the requests, a signal) and from the watch
    # on iwpconv: the first call cleans up and exits; a later one waits for it, except a
    # signal that lands in the main thread while that thread cleans up, which lets it go on.
    # At the end of the requests LibreOffice is asked to quit; after a signal, or once
    # iwpconv is gone, it is ended at once.
    def clean_up(*signal_arguments, politely=False):
        if started.is_set():
            if signal_arguments and threading.current_thread() is threading.main_thread():
                return
            finished.wait(60)
            os._exit(0)
        started.set()
        office.stop(politely, final=True)
        shutil.rmtree(folder, ignore_errors=True)
        finished.set()
        os._exit(0)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, clean_up)
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        clean_up()

    threading.Thread(target=watch_parent, daemon=True).start()
    try:
        office.start()
    except Exception as e:
        message = str(e).encode("utf-8", "replace")
        answers.write(b"ERR %d\n" % len(message) + message)
        answers.flush()
        clean_up()
    answers.write(b"READY\n")
    answers.flush()
    try:
        serve(office, sys.stdin.buffer, answers)
    except (BrokenPipeError, OSError):
        pass
    clean_up(politely=True)


if __name__ == "__main__":
    sys.exit(main())

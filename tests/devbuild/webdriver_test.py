"""WebDriver (WebKitWebDriver through Selenium) driving a development build of Pelmo whose web
application is a loopback server, with the Python blocks of docs/testing-in-pelmo.md: the
automation interface answering what is native, --app-url, PELMO_DEV_GRANTS and PELMO_TRACE, and
a shipped build refusing --automation.

Environment (set by CTest): PELMO_DEVELOPMENT_PROGRAM, the development build's pelmo-desktop;
PELMO_SHIPPED_PROGRAM, the default build's; PELMO_TEST_ORIGIN, the web application's origin the
development build was built with; PELMO_SOURCE_DIR.
"""

import http.server
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import warnings

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# Debian's Selenium 4.8 warns of its own arguments to itself.
warnings.filterwarnings("ignore", category=DeprecationWarning, module="selenium")

PROGRAM = os.environ["PELMO_DEVELOPMENT_PROGRAM"]
SHIPPED_PROGRAM = os.environ["PELMO_SHIPPED_PROGRAM"]
ORIGIN = os.environ["PELMO_TEST_ORIGIN"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# The web application the tests serve, on a port of this run (every program is started with
# --app-url), so tests running at once on one machine never share it.
WEB_APP = f"http://127.0.0.1:{free_port()}"
GUIDE = os.path.join(os.environ["PELMO_SOURCE_DIR"], "docs", "testing-in-pelmo.md")
START_PAGE = "pelmo-app://localhost/"


def guide_blocks():
    with open(GUIDE, encoding="utf-8") as guide:
        return re.findall(r"```python\n(.*?)```", guide.read(), re.S)


# The guide's helpers, exactly as the web team copies them.
GUIDE_NAMESPACE = {}
exec(guide_blocks()[0], GUIDE_NAMESPACE)
exec(guide_blocks()[2], GUIDE_NAMESPACE)
start_pelmo = GUIDE_NAMESPACE["start_pelmo"]
PelmoAutomation = GUIDE_NAMESPACE["PelmoAutomation"]
AutomationError = GUIDE_NAMESPACE["AutomationError"]

# What the tests write (the driver's log, grants files) goes to a folder of their own.
WORK = tempfile.TemporaryDirectory(prefix="pelmo-webdriver-")
os.chdir(WORK.name)

# The grants a web team gives its development server in a test build: the dialogs,
# notifications, the shell's opener and deep links.
WEB_TEAM_GRANTS = {
    "allow": [
        {"command": command, "context": {"remote": WEB_APP + "/*"}, "windows": ["main"]}
        for command in ("plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
                        "plugin:notification|notify", "plugin:shell|open", "plugin:event|listen",
                        "plugin:deep-link|get_current")
    ],
    "deny": [],
}


def write_grants(name, grants):
    path = os.path.join(WORK.name, name)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(grants, file)
    return path


def drive(*arguments, environment=None):
    """The guide's start_pelmo, with variables added to the driver's environment for the start."""
    saved = dict(os.environ)
    os.environ.update(environment or {})
    try:
        return start_pelmo(PROGRAM, "--app-url", WEB_APP, *arguments)
    finally:
        os.environ.clear()
        os.environ.update(saved)

SALES_PAGE = """<!DOCTYPE html>
<html lang="es"><head><meta charset="utf-8"><title>Ventas</title></head>
<body>
<h1 id="total">Artículos: 0</h1>
<input id="producto" placeholder="Producto"><button id="agregar">Agregar</button>
<ul id="lista"></ul>
<a id="ayuda" href="https://pelmo.app/ayuda" target="_blank">Ayuda</a>
<iframe id="recibo" src="/recibo"></iframe>
<script>
document.getElementById("agregar").addEventListener("click", () => {
  const item = document.createElement("li");
  item.textContent = document.getElementById("producto").value;
  document.getElementById("lista").append(item);
  document.getElementById("total").textContent = "Artículos: " + document.querySelectorAll("#lista li").length;
});
</script>
</body></html>
"""
RECEIPT_FRAME = '<!DOCTYPE html><html lang="es"><meta charset="utf-8"><p id="gracias">Gracias por su compra</p></html>'

# Resolves with {value} or {error}: what the bridge answered a session's call.
INVOKE_APP_INFO = (
    "const done = arguments[arguments.length - 1];"
    "window.__PELMO__.invoke('get_app_info').then((value) => done({value}), (error) => done({error: String(error)}));"
)

APP_INFO = {"version": "1.0.0", "name": "pelmo-desktop", "platform": "linux", "arch": "x86_64"}


class WebApplication(http.server.BaseHTTPRequestHandler):
    PAGES = {"/": SALES_PAGE, "/recibo": RECEIPT_FRAME}

    def do_HEAD(self):
        # The start page's check of the origin (a HEAD request) is what leads it on; a test that
        # holds the checks keeps the start page where it is until it lets them through.
        gate = getattr(self.server, "checks_answered", None)
        if gate is not None and not gate.wait(timeout=60):
            return
        try:
            self.answer(send_body=False)
        except OSError:
            pass  # the page that asked has gone meanwhile

    def do_GET(self):
        self.server.pages_served.append(urllib.parse.urlsplit(self.path).path)
        self.answer(send_body=True)

    def answer(self, send_body):
        page = self.PAGES.get(urllib.parse.urlsplit(self.path).path)
        body = (page or "no encontrado").encode("utf-8")
        self.send_response(200 if page else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve_web_application(hold_checks=False):
    address = urllib.parse.urlsplit(WEB_APP)
    server = http.server.ThreadingHTTPServer((address.hostname, address.port), WebApplication)
    server.daemon_threads = True
    server.pages_served = []
    if hold_checks:
        server.checks_answered = threading.Event()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def stop_serving(server):
    gate = getattr(server, "checks_answered", None)
    if gate is not None:
        gate.set()
    server.shutdown()
    server.server_close()


def end_plain_instance(process):
    process.kill()
    process.wait()
    process.stderr.close()


def listening(port):
    with socket.socket() as client:
        return client.connect_ex(("127.0.0.1", port)) == 0


def read_lines_until(process, done, seconds=30):
    """The standard error of `process` until `done(lines)` holds (or the time is up)."""
    deadline = time.monotonic() + seconds
    text = b""
    while not done(text.decode(errors="replace").splitlines()) and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stderr], [], [], 0.2)
        if ready:
            chunk = os.read(process.stderr.fileno(), 65536)
            if not chunk:
                break
            text += chunk
    return text.decode(errors="replace").splitlines()


def start_plain_instance(environment):
    """The development build started by hand, without --automation; answers once its page loaded."""
    process = subprocess.Popen([PROGRAM, "--app-url", WEB_APP], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    loaded = lambda lines: any(line.startswith("load-finished ") for line in lines)
    lines = read_lines_until(process, loaded)
    if not loaded(lines):
        end_plain_instance(process)
        raise AssertionError("the plain instance did not load its page: " + "\n".join(lines))
    return process


def wait_until(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting after %d s" % seconds)
        time.sleep(0.05)


def wait_for(driver, condition, seconds=20):
    return WebDriverWait(driver, seconds).until(condition)


class DrivenDevelopmentBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class clean-ups run even when this fails half-way, and in the reverse order.
        # The start page stays put unless a test lets its check through.
        cls.server = serve_web_application(hold_checks=True)
        cls.addClassCleanup(stop_serving, cls.server)

        # A Pelmo already running in the session, with an inherited inspector-server variable.
        cls.plain_port = free_port()
        plain_environment = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{cls.plain_port}",
                                 PELMO_REPORT_LOAD_FINISHED="1")
        cls.plain = start_plain_instance(plain_environment)
        cls.addClassCleanup(end_plain_instance, cls.plain)
        # Each program leads its window from the start page to the web application once, a
        # moment after its start (the start page's own checks are held): the tests begin after
        # both have.
        wait_until(lambda: cls.server.pages_served.count("/") >= 1)

        # The driver hands its environment to the program it starts: an inherited HTTP
        # inspector server beside the driver's own variable.
        cls.http_inspector_port = free_port()
        cls.driver = drive(environment={"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{cls.http_inspector_port}"})
        cls.addClassCleanup(cls.driver.quit)
        wait_until(lambda: cls.server.pages_served.count("/") >= 2)

    def open_start_page(self):
        # A new load each time: a start page loaded earlier may be about to lead the window on.
        self.loads = getattr(self, "loads", 0) + 1
        self.driver.get(f"{START_PAGE}?carga={self.loads}")

    def open_web_application(self):
        self.driver.get(WEB_APP + "/")
        wait_for(self.driver, lambda d: d.find_element(By.ID, "total"))

    def test_the_start_page_shows_its_texts_then_leads_to_the_web_application(self):
        driver = self.driver
        self.open_start_page()
        self.assertEqual(driver.title, "Pelmo")
        self.assertEqual(driver.find_element(By.CLASS_NAME, "logo").text, "PM")
        self.assertEqual(driver.find_element(By.CLASS_NAME, "app-name").text, "Pelmo")
        self.assertEqual(driver.find_element(By.CLASS_NAME, "app-subtitle").text, "Sistema de Ventas")
        self.assertEqual(driver.find_element(By.ID, "status").text, "Conectando...")
        # The origin answers its check: the start page leads the window there.
        self.server.checks_answered.set()
        try:
            wait_for(driver, lambda d: d.current_url.startswith(WEB_APP))
            self.assertEqual(driver.current_url, WEB_APP + "/")
            wait_for(driver, lambda d: d.title == "Ventas")
        finally:
            self.server.checks_answered.clear()

    def test_a_click_a_typed_field_and_a_frame_on_the_web_application(self):
        driver = self.driver
        self.open_web_application()
        field = driver.find_element(By.ID, "producto")
        field.send_keys("Café con leche")
        self.assertEqual(field.get_attribute("value"), "Café con leche")
        driver.find_element(By.ID, "agregar").click()
        self.assertEqual(driver.find_element(By.ID, "total").text, "Artículos: 1")
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "#lista li").text, "Café con leche")
        driver.switch_to.frame(driver.find_element(By.ID, "recibo"))
        self.assertEqual(driver.find_element(By.ID, "gracias").text, "Gracias por su compra")
        # Embedded frames get no bridge.
        self.assertIsNone(driver.execute_script("return window.__PELMO__ || null;"))
        driver.switch_to.default_content()
        self.assertEqual(driver.execute_script("return typeof window.__PELMO__.invoke;"), "function")

    def test_the_packaged_page_is_answered(self):
        self.open_start_page()
        self.assertEqual(self.driver.execute_async_script(INVOKE_APP_INFO), {"value": APP_INFO})

    def test_the_web_application_is_refused_with_the_permission_text(self):
        self.open_web_application()
        self.assertEqual(self.driver.execute_async_script(INVOKE_APP_INFO),
                         {"error": "Command get_app_info not allowed by ACL"})

    def test_a_sessions_script_sees_neither_the_invoke_key_nor_the_requests(self):
        self.open_start_page()
        outcome = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const seen = [];
            const spy = (owner, name) => {
              const original = owner[name];
              owner[name] = function (...args) { seen.push(name); return original.apply(this, args); };
            };
            spy(window, 'fetch');
            spy(Headers.prototype, 'set');
            spy(Headers.prototype, 'append');
            spy(XMLHttpRequest.prototype, 'setRequestHeader');
            spy(JSON, 'stringify');
            spy(window.webkit.messageHandlers.pelmoIpc, 'postMessage');
            const strings = Object.getOwnPropertyNames(window.__PELMO__)
              .map((name) => window.__PELMO__[name]).filter((value) => typeof value === 'string');
            window.__PELMO__.invoke('get_app_info')
              .then((value) => done({value, seen, strings}), (error) => done({error: String(error), seen}));
        """)
        self.assertEqual(outcome, {"value": APP_INFO, "seen": [], "strings": []})

    def test_a_screenshot_is_a_png_of_the_window(self):
        self.open_start_page()
        png = self.driver.get_screenshot_as_png()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", png[16:24])
        size = self.driver.get_window_size()
        self.assertEqual((width, height), (size["width"], size["height"]))
        self.assertEqual((width, height), (1280, 800))

    def test_there_is_no_second_window(self):
        driver = self.driver
        self.open_web_application()
        with self.assertRaisesRegex(WebDriverException, "failed to create a new browsing context"):
            driver.switch_to.new_window("window")
        with self.assertRaises(WebDriverException):
            driver.switch_to.new_window("tab")
        self.assertIsNone(driver.execute_script("return window.open('/recibo');"))
        driver.find_element(By.ID, "ayuda").click()
        self.assertEqual(len(driver.window_handles), 1)
        self.assertEqual(driver.current_url, WEB_APP + "/")

    def test_it_runs_beside_a_pelmo_already_running_and_opens_no_inherited_inspector_server(self):
        self.assertIsNone(self.plain.poll(), "the Pelmo already running ended")
        self.assertTrue(self.driver.window_handles)
        # Without --automation nothing is kept; under it, only the driver's own variable.
        self.assertFalse(listening(self.plain_port))
        self.assertFalse(listening(self.http_inspector_port))


class ClosingTheWindow(unittest.TestCase):
    def test_ends_the_program(self):
        driver = drive()
        try:
            driver_pid = driver.service.process.pid
            programs = [int(pid) for pid in os.listdir("/proc") if pid.isdigit() and started_by(int(pid), driver_pid)]
            self.assertEqual(len(programs), 1, "the driver started no program")
            driver.close()
            deadline = time.monotonic() + 20
            while os.path.exists(f"/proc/{programs[0]}") and not is_zombie(programs[0]) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(not os.path.exists(f"/proc/{programs[0]}") or is_zombie(programs[0]),
                            "the program still runs after its window was closed")
        finally:
            driver.quit()


def started_by(pid, parent):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[1]) == parent and os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(PROGRAM)
    except (OSError, IndexError, ValueError):
        return False


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def guide_example(index):
    example = guide_blocks()[index]
    example = re.sub(r'^PELMO = ".*"$', f"PELMO = {PROGRAM!r}", example, flags=re.M)
    return re.sub(r'^WEB_APP = ".*"$', f"WEB_APP = {WEB_APP!r}", example, flags=re.M)


class TheGuidesExample(unittest.TestCase):
    def test_runs_as_written(self):
        # Only the program's own lead to the web application moves the window: a second one
        # (the start page's, after its check) could reload the page under the example.
        server = serve_web_application(hold_checks=True)
        example = guide_example(1).replace('driver.save_screenshot("pelmo.png")',
                                           "screenshot = driver.get_screenshot_as_png()")
        namespace = dict(GUIDE_NAMESPACE)
        try:
            exec(example, namespace)
        finally:
            stop_serving(server)
        self.assertEqual(namespace["outcome"], {"error": "Command get_app_info not allowed by ACL"})
        self.assertTrue(namespace["screenshot"].startswith(b"\x89PNG"))

    def test_of_the_automation_interface_runs_as_written(self):
        # The example's grants file, as the guide's section on grants writes it. As above, only
        # the program's own lead moves the window, which the example waits for.
        server = serve_web_application(hold_checks=True)
        saved = dict(os.environ)
        os.environ["PELMO_DEV_GRANTS"] = write_grants("example-grants.json", WEB_TEAM_GRANTS)
        try:
            exec(guide_example(3), dict(GUIDE_NAMESPACE))
        finally:
            os.environ.clear()
            os.environ.update(saved)
            stop_serving(server)


# Resolves with {value} or {error}: what one bridge call of the page answered.
def call_in_page(driver, body):
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        f"(async () => {{ {body} }})().then((value) => done({{value}}), (error) => done({{error: String(error)}}));")


class AutomationInterface(unittest.TestCase):
    """What is native, read and answered through the program's automation interface, in a driven
    development build whose web application has the web team's grants."""

    @classmethod
    def setUpClass(cls):
        # The program leads its window to the web application once, a moment after its start
        # (the start page's own checks are held, so nothing else does): the tests begin after.
        cls.server = serve_web_application(hold_checks=True)
        cls.addClassCleanup(stop_serving, cls.server)
        cls.driver = drive(environment={"PELMO_DEV_GRANTS": write_grants("grants.json", WEB_TEAM_GRANTS)})
        cls.addClassCleanup(cls.driver.quit)
        wait_until(lambda: cls.server.pages_served.count("/") >= 1)
        cls.native = PelmoAutomation()
        cls.folder = tempfile.TemporaryDirectory(prefix="pelmo-files-")
        cls.addClassCleanup(cls.folder.cleanup)

    def setUp(self):
        self.driver.get(WEB_APP + "/")
        wait_for(self.driver, lambda d: d.find_element(By.ID, "total"))
        self.native.clear_records()

    def start(self, script):
        """Runs `script` in the page without waiting for the promise it leaves in window.pending."""
        self.driver.execute_script(f"window.pending = {script};")

    def pending(self):
        return call_in_page(self.driver, "return await window.pending;")

    def test_a_message_box_is_read_and_answered_by_its_buttons(self):
        self.assertIsNone(self.native.dialog())
        for button, answer in (("OK", True), ("Cancel", False)):
            self.start("confirm('¿Anular la venta 42?')")
            self.assertEqual(self.native.wait_for_dialog(),
                             {"type": "message", "title": "Pelmo", "message": "¿Anular la venta 42?", "kind": "info",
                              "buttons": ["OK", "Cancel"]})
            self.native.press(button)
            self.assertEqual(self.pending(), {"value": answer})
        # alert() does not wait for its box.
        self.assertEqual(self.driver.execute_script("alert('Sin papel'); return 'siguió';"), "siguió")
        self.assertEqual(self.native.wait_for_dialog()["message"], "Sin papel")
        with self.assertRaisesRegex(AutomationError, r'^the message box has no button "Sí" \(its buttons: "OK"\)$'):
            self.native.press("Sí")
        self.native.close_dialog()
        self.start("window.__PELMO__.invoke('plugin:dialog|message', { message: 'Falló', kind: 'error', buttons: 'YesNo' })")
        self.assertEqual(self.native.wait_for_dialog()["kind"], "error")
        self.native.close_dialog()
        self.assertEqual(self.pending(), {"value": "Cancel"})
        self.assertIsNone(self.native.dialog())
        with self.assertRaisesRegex(AutomationError, "^no dialog is open$"):
            self.native.press("OK")

    def test_files_are_chosen_in_the_open_and_save_dialogs(self):
        sales = os.path.join(self.folder.name, "ventas.csv")
        with open(sales, "w") as file:
            file.write("caja;total\n")
        self.start(f"window.__PELMO__.invoke('plugin:dialog|open', {{ options: {{ title: 'Planilla', defaultPath: {json.dumps(sales)} }} }})")
        dialog = self.native.wait_for_dialog()
        self.assertEqual((dialog["type"], dialog["title"], dialog["folder"], dialog["name"]),
                         ("open", "Planilla", self.folder.name, "ventas.csv"))
        missing = os.path.join(self.folder.name, "marzo.csv")
        with self.assertRaisesRegex(AutomationError, re.escape(f'"{missing}" does not exist')):
            self.native.choose(missing)
        self.native.choose(sales)
        self.assertEqual(self.pending(), {"value": sales})

        self.start("window.__PELMO__.invoke('plugin:dialog|save', { options: { filters: [{ name: 'Planilla', extensions: ['csv'] }] } })")
        self.assertEqual(self.native.wait_for_dialog()["filters"], [{"name": "Planilla", "extensions": ["csv"]}])
        self.native.choose(os.path.join(self.folder.name, "cierre"))
        self.assertEqual(self.pending(), {"value": os.path.join(self.folder.name, "cierre.csv")})

        self.start("window.__PELMO__.invoke('plugin:dialog|open', { options: { multiple: true } })")
        self.native.wait_for_dialog()
        self.native.close_dialog()
        self.assertEqual(self.pending(), {"value": None})

    def test_notifications_and_the_addresses_for_the_opener_are_recorded(self):
        call_in_page(self.driver, "await window.__PELMO__.invoke('plugin:notification|notify',"
                                  " { options: { title: 'Venta cerrada', body: 'Caja 1', sound: 'default' } });")
        self.assertEqual(self.native.notifications(), [{"title": "Venta cerrada", "body": "Caja 1", "sound": "default"}])
        self.assertEqual(call_in_page(self.driver, "return await window.__PELMO__.invoke('plugin:shell|open',"
                                                   " { path: 'mailto:caja@pelmo.app' });"), {"value": None})
        # A link for a new window goes to the opener too.
        self.driver.find_element(By.ID, "ayuda").click()
        wait_until(lambda: len(self.native.opened_addresses()) == 2, seconds=10)
        self.assertEqual(self.native.opened_addresses(), ["mailto:caja@pelmo.app", "https://pelmo.app/ayuda"])
        self.native.clear_records()
        self.assertEqual((self.native.notifications(), self.native.opened_addresses()), ([], []))

    def test_deep_links_reach_the_driven_program_by_the_interface_and_by_a_real_second_start(self):
        self.assertEqual(call_in_page(self.driver, """
            window.links = [];
            await window.__PELMO__.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' },
              handler: window.__PELMO__.transformCallback((event) => window.links.push(event.payload)) });
            return true;"""), {"value": True})
        self.native.deliver_deep_links("pelmo://venta/42", "no es un enlace")
        wait_until(lambda: self.driver.execute_script("return window.links;") == [["pelmo://venta/42"]], seconds=10)
        second = subprocess.run([PROGRAM, "pelmo://open?sale=43"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_until(lambda: len(self.driver.execute_script("return window.links;")) == 2, seconds=10)
        self.assertEqual(self.driver.execute_script("return window.links;"),
                         [["pelmo://venta/42"], ["pelmo://open?sale=43"]])
        self.assertEqual(call_in_page(self.driver, "return await window.__PELMO__.invoke('plugin:deep-link|get_current');"),
                         {"value": ["pelmo://open?sale=43"]})


class RecordingServer(http.server.BaseHTTPRequestHandler):
    """A second web application: its page makes one call its grant admits and one it does not."""

    PAGE = """<!DOCTYPE html><html lang="es"><meta charset="utf-8"><title>otra</title><script>
      Promise.allSettled([window.__PELMO__.invoke('plugin:deep-link|get_current'), window.__PELMO__.invoke('get_app_info')])
        .then((outcomes) => { window.outcomes = outcomes; document.title = 'listo'; });
    </script></html>"""

    def do_HEAD(self):
        self.server.seen.append(("HEAD", self.path))
        self.send_response(200)
        self.end_headers()

    def do_GET(self):
        self.server.seen.append(("GET", self.path))
        body = self.PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


SETTINGS_DIR = os.environ["PELMO_TEST_SETTINGS_DIR"]


def root_files_usable():
    """Why files the test writes below the settings folder would not count as root's, or None."""
    if os.geteuid() != 0:
        return "the shop's settings must be root's files: run the tests as root"
    folder = os.path.dirname(SETTINGS_DIR.rstrip("/"))
    while True:
        if os.path.exists(folder):
            status = os.stat(folder)
            if status.st_uid != 0 or status.st_mode & 0o022:
                return f"{folder} is not root's alone, so no file below it counts"
        if folder == os.path.dirname(folder):
            return None
        folder = os.path.dirname(folder)


def write_settings(settings):
    """The shop's settings of the test build, root's alone; removed when the test ends."""
    old_mask = os.umask(0o022)
    try:
        os.makedirs(SETTINGS_DIR, mode=0o755, exist_ok=True)
        path = os.path.join(SETTINGS_DIR, "settings.json")
        with open(path, "w", encoding="utf-8") as file:
            json.dump(settings, file)
    finally:
        os.umask(old_mask)
    return path


class DevelopmentInputs(unittest.TestCase):
    """--app-url, PELMO_DEV_GRANTS and PELMO_TRACE, in a development build started by hand."""

    def trace_of_a_second_server(self, environment):
        """Starts the program with --app-url on a second server whose page calls
        plugin:deep-link|get_current and get_app_info, and answers (the server's address, the
        trace's line of each call)."""
        port = free_port()
        second = f"http://127.0.0.1:{port}"
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), RecordingServer)
        server.daemon_threads = True
        server.seen = []
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        process = subprocess.Popen([PROGRAM, "--app-url", second + "/"], env=dict(os.environ, PELMO_TRACE="1", **environment),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        traced = lambda lines, command: [line for line in lines if line.startswith("pelmo-trace ") and f" command={command} " in line]
        lines = read_lines_until(process, lambda lines: traced(lines, "plugin:deep-link|get_current") and traced(lines, "get_app_info"))
        # The window went to the second server: led by the program two seconds after its start,
        # or by the start page once its check of the second server answered, whichever came
        # first (the start page's check of the --app-url server is the driven tests' to see,
        # where the checks are held until the test lets them through).
        self.assertIn(("GET", "/"), server.seen)
        self.assertEqual({path for _, path in server.seen}, {"/"}, server.seen)
        deep_link = traced(lines, "plugin:deep-link|get_current")
        app_info = traced(lines, "get_app_info")
        self.assertTrue(deep_link and app_info, "\n".join(lines))
        return second, deep_link[0], app_info[0]

    def test_the_app_url_and_the_grants_file_serve_a_second_server_and_the_trace_names_each_call(self):
        # The grant names the build's web application; --app-url moves it to the second server.
        grants = write_grants("moved.json", {"allow": [
            {"command": "plugin:deep-link|get_current", "context": {"remote": ORIGIN + "/*"}, "windows": ["main"]}]})
        second, admitted, refused = self.trace_of_a_second_server({"PELMO_DEV_GRANTS": grants})
        time_and = r"pelmo-trace \d\d:\d\d:\d\d\.\d\d\d window=main page=" + re.escape(second) + r" \(remote\) "
        self.assertRegex(admitted, "^" + time_and + re.escape(
            'command=plugin:deep-link|get_current via=channel admitted by {"command":"plugin:deep-link|get_current",'
            f'"context":{{"remote":"{second}/*"}},"windows":["main"]}}; answered ok in ') + r"\d+\.\d ms$")
        self.assertRegex(refused, "^" + time_and + re.escape(
            'command=get_app_info via=channel refused: no grant covers it; this grant would admit it: '
            f'{{"command":"get_app_info","context":{{"remote":"{second}/*"}},"windows":["main"]}} '
            "(a grant of a program command ends the automatic admission of local pages); answered error in ") + r"\d+\.\d ms$")

    def test_a_grant_of_the_shops_settings_and_one_of_the_grants_file_both_move_with_the_app_url(self):
        why_not = root_files_usable()
        if why_not:
            self.skipTest(why_not)
        self.addCleanup(shutil.rmtree, os.path.dirname(os.path.dirname(SETTINGS_DIR)), ignore_errors=True)
        write_settings({"grants": {"allow": [
            {"command": "get_app_info", "context": {"remote": ORIGIN + "/*"}, "windows": ["main"]}]}})
        grants = write_grants("with-settings.json", {"allow": [
            {"command": "plugin:deep-link|get_current", "context": {"remote": ORIGIN + "/*"}, "windows": ["main"]}]})
        second, deep_link, app_info = self.trace_of_a_second_server({"PELMO_DEV_GRANTS": grants})
        for command, line in (("plugin:deep-link|get_current", deep_link), ("get_app_info", app_info)):
            self.assertIn(f' command={command} via=channel admitted by {{"command":"{command}",'
                          f'"context":{{"remote":"{second}/*"}},"windows":["main"]}}; answered ok in ', line)

    def test_malformed_inputs_end_the_start_with_one_exact_line_per_fault(self):
        wrong_context = write_grants("wrong.json", {"allow": [{"command": "get_app_info", "context": "remote", "windows": ["main"]}]})
        two_faults = write_grants("two.json", {
            "allow": [{"command": "print_recibo", "context": "local", "windows": ["main"]}], "grants": []})
        not_json = os.path.join(WORK.name, "not.json")
        with open(not_json, "w") as file:
            file.write('{ "allow": [')
        cases = [
            (["--app-url", "localhost:5173"], {},
             'pelmo: --app-url "localhost:5173": the web application\'s address must be an http or https URL'),
            (["--app-url"], {}, "pelmo: --app-url needs the web application's address (for example --app-url http://localhost:5173)"),
            ([], {"PELMO_DEV_GRANTS": wrong_context},
             f'pelmo: PELMO_DEV_GRANTS={wrong_context}:1:51: allow[0].context: must be "local" or {{"remote": pattern}}, '
             'not "remote"'),
            ([], {"PELMO_DEV_GRANTS": two_faults},
             f'pelmo: PELMO_DEV_GRANTS={two_faults}:1:24: allow[0].command: no service implements the command "print_recibo"\n'
             f'pelmo: PELMO_DEV_GRANTS={two_faults}:1:83: grants: unknown member (a grants file has allow and deny)'),
            ([], {"PELMO_DEV_GRANTS": os.path.join(WORK.name, "missing.json")},
             f"pelmo: PELMO_DEV_GRANTS={WORK.name}/missing.json: no such file"),
            ([], {"PELMO_DEV_GRANTS": not_json},
             f"pelmo: PELMO_DEV_GRANTS={not_json}:1:13: allow[0]: not valid JSON: invalid value"),
        ]
        for arguments, variables, line in cases:
            with self.subTest(arguments=arguments, variables=variables):
                ended = subprocess.run([PROGRAM, *arguments], env=dict(os.environ, **variables), capture_output=True,
                                       text=True, timeout=30)
                self.assertEqual((ended.returncode, ended.stderr), (2, line + "\n"))


class ShippedBuild(unittest.TestCase):
    LINE = "pelmo: --automation needs a development build of Pelmo (-DPELMO_DEVELOPMENT=ON); this is not one"

    def test_refuses_automation_at_once_with_one_line(self):
        ended = subprocess.run([SHIPPED_PROGRAM, "--automation"], capture_output=True, text=True, timeout=30)
        self.assertEqual((ended.returncode, ended.stdout, ended.stderr), (2, "", self.LINE + "\n"))

    def test_a_webdriver_session_fails_with_that_line_instead_of_waiting(self):
        with self.assertRaisesRegex(RuntimeError, "^" + re.escape(self.LINE) + "$"):
            start_pelmo(SHIPPED_PROGRAM).quit()


if __name__ == "__main__":
    unittest.main()

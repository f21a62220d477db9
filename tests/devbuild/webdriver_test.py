"""WebDriver (WebKitWebDriver through Selenium) driving a development build of Pelmo whose web
application is a loopback server, with the Python blocks of docs/testing-in-pelmo.md.

Environment (set by CTest): PELMO_DEVELOPMENT_PROGRAM, the development build's pelmo-desktop;
PELMO_TEST_ORIGIN, the web application's origin it was built with; PELMO_SOURCE_DIR.
"""

import http.server
import os
import re
import select
import socket
import struct
import subprocess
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
ORIGIN = os.environ["PELMO_TEST_ORIGIN"]
GUIDE = os.path.join(os.environ["PELMO_SOURCE_DIR"], "docs", "testing-in-pelmo.md")
START_PAGE = "pelmo-app://localhost/"


def guide_blocks():
    with open(GUIDE, encoding="utf-8") as guide:
        return re.findall(r"```python\n(.*?)```", guide.read(), re.S)


# The guide's helper, exactly as the web team copies it.
GUIDE_NAMESPACE = {}
exec(guide_blocks()[0], GUIDE_NAMESPACE)
start_pelmo = GUIDE_NAMESPACE["start_pelmo"]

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
    address = urllib.parse.urlsplit(ORIGIN)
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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    with socket.socket() as client:
        return client.connect_ex(("127.0.0.1", port)) == 0


def start_plain_instance(environment):
    """The development build started by hand, without --automation; answers once its page loaded."""
    process = subprocess.Popen([PROGRAM], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    seen = b""
    while b"load-finished " not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stderr], [], [], 0.5)
        if ready:
            chunk = os.read(process.stderr.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    if b"load-finished " not in seen:
        end_plain_instance(process)
        raise AssertionError("the plain instance did not load its page: " + seen.decode(errors="replace"))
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
        # Each program leads its window to the web application once, a moment after its start,
        # whatever the page shows then (the start page's own checks are held): the tests begin
        # after both have.
        wait_until(lambda: cls.server.pages_served.count("/") >= 1)

        # The driver hands its environment to the program it starts: an inherited HTTP
        # inspector server beside the driver's own variable.
        cls.http_inspector_port = free_port()
        os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{cls.http_inspector_port}"
        try:
            cls.driver = start_pelmo(PROGRAM)
        finally:
            del os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"]
        cls.addClassCleanup(cls.driver.quit)
        wait_until(lambda: cls.server.pages_served.count("/") >= 2)

    def open_start_page(self):
        # A new load each time: a start page loaded earlier may be about to lead the window on.
        self.loads = getattr(self, "loads", 0) + 1
        self.driver.get(f"{START_PAGE}?carga={self.loads}")

    def open_web_application(self):
        self.driver.get(ORIGIN + "/")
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
            wait_for(driver, lambda d: d.current_url.startswith(ORIGIN))
            self.assertEqual(driver.current_url, ORIGIN + "/")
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
        self.assertEqual(driver.current_url, ORIGIN + "/")

    def test_it_runs_beside_a_pelmo_already_running_and_opens_no_inherited_inspector_server(self):
        self.assertIsNone(self.plain.poll(), "the Pelmo already running ended")
        self.assertTrue(self.driver.window_handles)
        # Without --automation nothing is kept; under it, only the driver's own variable.
        self.assertFalse(listening(self.plain_port))
        self.assertFalse(listening(self.http_inspector_port))


class ClosingTheWindow(unittest.TestCase):
    def test_ends_the_program(self):
        driver = start_pelmo(PROGRAM)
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


class TheGuidesExample(unittest.TestCase):
    def test_runs_as_written(self):
        # Only the program's own lead to the web application moves the window: a second one
        # (the start page's, after its check) could reload the page under the example.
        server = serve_web_application(hold_checks=True)
        example = guide_blocks()[1]
        example = re.sub(r'^PELMO = ".*"$', f"PELMO = {PROGRAM!r}", example, flags=re.M)
        example = re.sub(r'^WEB_APP = ".*"$', f"WEB_APP = {ORIGIN!r}", example, flags=re.M)
        example = example.replace('driver.save_screenshot("pelmo.png")', "screenshot = driver.get_screenshot_as_png()")
        namespace = dict(GUIDE_NAMESPACE)
        try:
            exec(example, namespace)
        finally:
            stop_serving(server)
        self.assertEqual(namespace["outcome"], {"error": "Command get_app_info not allowed by ACL"})
        self.assertTrue(namespace["screenshot"].startswith(b"\x89PNG"))


if __name__ == "__main__":
    unittest.main()

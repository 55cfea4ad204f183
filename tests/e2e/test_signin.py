"""End-to-end tests of the sign-in: the real app (the test build, pointed at
stand-ins through CORVALEN_TEST_* variables) under Xvfb, driven through
WebKitWebDriver. The system's browser is replaced in the test HOME by
stand_in_browser.py, and the fake backend plays both the organisation's
backend and Google's authorisation endpoint. Run inside tools/test-env."""

import json
import os
import subprocess
import unittest
import urllib.parse
import urllib.request

import harness
import signin_support
from signin_support import OVERLAY_HIDDEN, OVERLAY_SHOWN

TEST_APP = os.environ.get("CORVALEN_TEST_APP", "")
FAKE_BACKEND = os.environ.get("CORVALEN_FAKE_BACKEND", "")
# What `./dev demo` runs the app in.
DEMO_SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "demo-session")
CLIENT_ID = "e2e-client.apps.example"
DOMAIN = "example.org"  # the build's Workspace domain, named on the card

SUCCESS_PAGE = (
    "<!doctype html><meta charset=utf-8><title>Corvalen</title><style>body{font:16px -apple-system,'Apple SD "
    "Gothic Neo','Malgun Gothic',sans-serif;display:grid;place-items:center;height:90vh;color:#1d1d1b;"
    "background:#f6f5f2;word-break:keep-all}</style><p>로그인 완료. Corvalen 로 돌아가기</p>"
)

SHEET_SHOWN = "!document.getElementById('settings').hidden"
SHEET_HIDDEN = "document.getElementById('settings').hidden"


class SignInTest(signin_support.SignInCase):
    def setUp(self):
        super().setUp()
        self.report = os.path.join(self.home.root, "browser.jsonl")

    # --- fixtures

    def settings_path(self):
        return os.path.join(self.home.home, ".config", "org.velmarquint.corvalen", "settings.json")

    def write_settings(self, **members):
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), "w") as file:
            json.dump({"token": "", "email": "", "glossary": "", **members}, file, ensure_ascii=False)

    def read_settings(self):
        with open(self.settings_path()) as file:
            return file.read()

    def backend(self, script=None):
        path = os.path.join(self.home.root, "backend.json")
        with open(path, "w") as file:
            json.dump(script or {}, file, ensure_ascii=False)
        log = os.path.join(self.home.root, "backend.log")
        server = subprocess.Popen([FAKE_BACKEND, "--script", path, "--log", log], stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.terminate)
        self.log = log
        return server.stdout.readline().strip()

    def requests(self, path):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as file:
            return [r for r in map(json.loads, file) if r["path"] == path]

    def browser_visits(self):
        if not os.path.exists(self.report):
            return []
        with open(self.report) as file:
            return [json.loads(line) for line in file]

    def start(self, url, extra_env=None):
        env = {
            **(extra_env or {}),
            "CORVALEN_TEST_BACKEND_URL": url,
            "CORVALEN_TEST_GOOGLE_AUTH_URL": url,
            "CORVALEN_TEST_GOOGLE_CLIENT_ID": CLIENT_ID,
            "CORVALEN_TEST_BROWSER_REPORT": self.report,
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
        }
        self.app = harness.App(self.home, app=TEST_APP, env=env)
        self.app.set_window_size(1240, 760)
        self.app.wait_for("document.getElementById('ver').textContent !== ''", what="the page")
        return self.app

    def text(self, css):
        return self.app.script(f"done(document.querySelector({json.dumps(css)}).textContent);")

    def value(self, css):
        return self.app.script(f"done(document.querySelector({json.dumps(css)}).value);")

    def set_value(self, css, text):
        self.app.script(f"const e = document.querySelector({json.dumps(css)}); e.value = arguments[0]; done(null);", text)

    def wait_account(self, email):
        """Until the page's sign-in check has answered with `email`."""
        harness.eventually(lambda: self.app.script("import('./state.js').then((m) => done(m.page.account));") == email,
                           30, f"the page to learn the account {email!r}")

    def open_sheet(self):
        self.app.click("#open-settings")
        self.app.wait_for(SHEET_SHOWN, what="the settings sheet")

    def type_and_leave(self, text, button):
        self.set_value("#glossary", text)
        self.app.click(button)
        self.app.wait_for(SHEET_HIDDEN, what="the sheet to close")

    # --- tests

    def test_sign_in_through_the_browser_then_sign_out_keeps_the_glossary(self):
        self.write_settings(glossary="홍길동 팀장")
        url = self.backend()
        app = self.start(url)
        app.wait_for(OVERLAY_SHOWN, what="the sign-in overlay")
        self.assertEqual(self.requests("/check"), [])  # no token: nobody asked
        self.assertEqual(self.text("#setup .vq-service"), "Corvalen")
        self.assertEqual(self.text("#login-label"), "구글 계정으로 로그인")
        self.assertEqual(self.text("#login-help"), f"{DOMAIN} 계정만")
        self.assertEqual(self.text("#login-msg"), "")
        self.assertEqual(app.script("done(document.querySelector('#setup img').alt)"), "VELMARQUINT")
        self.assertEqual(
            app.script("done([...document.querySelectorAll('#login svg path')].map((p) => p.getAttribute('fill')))"),
            ["#EA4335", "#4285F4", "#FBBC05", "#34A853"],
        )

        app.click("#login")
        app.wait_for(OVERLAY_HIDDEN, timeout=60, what="the overlay to go")

        # The browser got the authorisation URL with its members in order.
        visits = self.browser_visits()
        self.assertEqual(len(visits), 1, visits)
        visit = visits[0]
        parsed = urllib.parse.urlsplit(visit["url"])
        self.assertEqual(f"{parsed.scheme}://{parsed.netloc}{parsed.path}", url + "/o/oauth2/v2/auth")
        pairs = [piece.split("=", 1) for piece in parsed.query.split("&")]
        self.assertEqual([name for name, _ in pairs], [
            "client_id", "redirect_uri", "response_type", "scope", "code_challenge", "code_challenge_method",
            "state", "hd", "prompt"])
        values = dict(pairs)
        self.assertEqual(values["client_id"], CLIENT_ID)
        self.assertRegex(values["redirect_uri"], r"^http%3A%2F%2F127\.0\.0\.1%3A[0-9]+$")
        redirect_uri = urllib.parse.unquote(values["redirect_uri"])
        self.assertEqual(values["response_type"], "code")
        self.assertEqual(values["scope"], "openid%20email%20profile")
        self.assertRegex(values["code_challenge"], r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(values["code_challenge_method"], "S256")
        self.assertRegex(values["state"], r"^[A-Za-z0-9._~-]{24}$")
        self.assertEqual(values["hd"], DOMAIN)
        self.assertEqual(values["prompt"], "select_account")
        # It followed the redirect to the listener and saw the success page.
        self.assertEqual(visit["status"], 200)
        self.assertEqual(visit["page"], SUCCESS_PAGE)
        self.assertTrue(visit["landed"].startswith(redirect_uri + "/?code=4%2F0fake-code&state="), visit["landed"])

        # The backend got the decoded code, a verifier for the challenge and the plain redirect URI.
        exchange = self.requests("/auth/google")
        self.assertEqual(len(exchange), 1)
        body = json.loads(exchange[0]["body"])
        self.assertEqual(list(body), ["code", "verifier", "redirect_uri"])
        self.assertEqual(body["code"], "4/0fake-code")
        self.assertEqual(body["redirect_uri"], redirect_uri)
        self.assertRegex(body["verifier"], r"^[A-Za-z0-9._~-]{64}$")
        self.assertNotIn("authorization", {name.lower() for name in exchange[0]["headers"]})
        self.assertEqual(self.read_settings(), '{"token":"","email":"tester@example.org","glossary":"홍길동 팀장"}')

        # The sheet shows the account; sign-out brings the overlay back and keeps the glossary.
        self.open_sheet()
        self.assertEqual(self.text("#account"), "tester@example.org")
        self.assertEqual(self.value("#glossary"), "홍길동 팀장")
        app.click("#logout")
        app.wait_for(OVERLAY_SHOWN, what="the overlay after sign-out")
        self.assertTrue(app.script(f"done({SHEET_HIDDEN})"))
        self.assertEqual(self.read_settings(), '{"token":"","email":"","glossary":"홍길동 팀장"}')
        self.assertEqual(app.invoke("get_account"), ("ok", '""'))

    def test_the_demo_signs_in_through_the_browser_of_the_users_own_settings(self):
        # The stand-in browser is registered in the user's HOME (setUp); the
        # demo keeps its own HOME, with no browser, and its own keyring.
        url = self.backend()
        demo = os.path.join(self.home.root, "demo")
        self.app = harness.App(self.home, app=DEMO_SESSION, args=[demo, url, TEST_APP, "--automation"],
                               env={"CORVALEN_TEST_BROWSER_REPORT": self.report})
        self.app.set_window_size(1240, 760)
        self.app.wait_for(OVERLAY_SHOWN, what="the sign-in overlay")
        self.app.click("#login")
        self.app.wait_for(OVERLAY_HIDDEN, timeout=60, what="the overlay to go")

        (visit,) = self.browser_visits()
        self.assertTrue(visit["url"].startswith(url + "/o/oauth2/v2/auth?"), visit["url"])
        self.assertEqual(visit["page"], SUCCESS_PAGE)
        # The browser runs in the user's session, not in the demo's folders.
        self.assertEqual(visit["home"], self.home.home)
        # The account went to the demo's settings, the user's stay untouched.
        with open(os.path.join(demo, "home", ".config", "org.velmarquint.corvalen", "settings.json")) as file:
            self.assertEqual(json.load(file)["email"], "tester@example.org")
        self.assertFalse(os.path.exists(self.settings_path()))

    def test_without_a_browser_the_card_gives_the_address_that_finishes_the_sign_in(self):
        # No handler of web links anywhere: GIO cannot open the address.
        nowhere = os.path.join(self.home.root, "no-apps")
        os.makedirs(nowhere)
        os.remove(os.path.join(self.home.home, ".local", "share", "applications", "mimeapps.list"))
        os.remove(os.path.join(self.home.home, ".local", "share", "applications", "corvalen-test-browser.desktop"))
        url = self.backend()
        app = self.start(url, {"XDG_DATA_DIRS": nowhere, "XDG_CONFIG_DIRS": nowhere,
                               "GSETTINGS_SCHEMA_DIR": "/usr/share/glib-2.0/schemas"})
        app.wait_for(OVERLAY_SHOWN, what="the sign-in overlay")
        app.click("#login")
        app.wait_for("document.getElementById('login-address') !== null", timeout=60, what="the address")
        self.assertEqual(app.script("done(document.getElementById('login-msg').firstChild.textContent)"),
                         "브라우저를 열 수 없음. 이 주소를 브라우저에서 열면 로그인이 끝남:")
        address = self.text("#login-address")
        self.assertTrue(address.startswith(url + "/o/oauth2/v2/auth?"), address)
        self.assertEqual(self.text("#login-label"), "브라우저에서 로그인 중")
        self.assertEqual(self.browser_visits(), [])

        # Opened by hand, the address finishes the sign-in.
        with urllib.request.urlopen(address, timeout=30) as response:
            self.assertEqual(response.read().decode(), SUCCESS_PAGE)
        app.wait_for(OVERLAY_HIDDEN, timeout=60, what="the overlay to go")
        self.assertEqual(self.read_settings(), '{"token":"","email":"tester@example.org","glossary":""}')

    def test_a_failed_sign_in_shows_why_and_the_button_works_again(self):
        self.write_settings(glossary="용어")
        # The backend refuses the account, slowly enough to see the button wait.
        url = self.backend({"/auth/google": {"status": 403, "body": {"error": "벨마퀸트 계정만 쓸 수 있음"}, "delay_ms": 1500}})
        app = self.start(url)
        app.wait_for(OVERLAY_SHOWN, what="the sign-in overlay")
        before = self.read_settings()

        app.click("#login")
        # Waiting, the button keeps the focus and ignores presses.
        app.wait_for("document.getElementById('login').getAttribute('aria-disabled') === 'true'", what="the button to wait")
        self.assertEqual(self.text("#login-label"), "브라우저에서 로그인 중")
        app.wait_for("document.getElementById('login-msg').textContent !== ''", timeout=60, what="the error")
        self.assertEqual(self.text("#login-msg"), "벨마퀸트 계정만 쓸 수 있음")
        self.assertIsNone(app.script("done(document.getElementById('login').getAttribute('aria-disabled'))"))
        self.assertEqual(self.text("#login-label"), "구글 계정으로 로그인")
        self.assertTrue(app.script(f"done({OVERLAY_SHOWN})"))
        self.assertEqual(app.script("done(getComputedStyle(document.getElementById('login-msg')).display)"), "block")
        self.assertEqual(self.read_settings(), before)

    def test_the_sheet_shows_what_was_saved_and_keeps_typed_text_when_saving_fails(self):
        self.write_settings(token="e2e-token", email="kim@example.org", glossary="첫 용어")
        url = self.backend({"/check": {"status": 200, "body": "{}"}})
        app = self.start(url)
        self.wait_account("kim@example.org")
        self.assertTrue(app.script(f"done({OVERLAY_HIDDEN})"))  # a token the backend accepts: no overlay
        self.assertEqual(len(self.requests("/check")), 1)

        # Typed and closed: the next opening shows the saved glossary.
        self.open_sheet()
        self.assertEqual(self.text("#account"), "kim@example.org")
        self.assertTrue(app.script("done(document.activeElement.id === 'glossary')"))
        self.type_and_leave("버릴 글", "#settings-close")
        self.open_sheet()
        self.assertEqual(self.value("#glossary"), "첫 용어")

        # Saved: trimmed by the core, shown so next time.
        self.type_and_leave("  가\n나 \n\n", "#settings-form button[type=submit]")
        self.open_sheet()
        self.assertEqual(self.value("#glossary"), "가\n나")

        # A save that fails keeps the sheet open with the typed text and says why.
        os.remove(self.settings_path())
        os.makedirs(os.path.join(self.settings_path(), "blocked"))
        self.set_value("#glossary", "못 저장할 용어")
        app.click("#settings-form button[type=submit]")
        app.wait_for("!document.getElementById('settings-msg').hidden", what="the save error")
        self.assertTrue(app.script(f"done({SHEET_SHOWN})"))
        self.assertEqual(self.value("#glossary"), "못 저장할 용어")
        self.assertNotEqual(self.text("#settings-msg"), "")

        # A failed processing run that names the sign-in brings the overlay back.
        app.click("#settings-close")
        app.script(
            "window.__corvalen_event('meeting', {id: 'x', title: '', started: '', seconds: 0, status: 'error',"
            " stage: '받아쓰기 실패', error: '벨마퀸트 구글 계정으로 다시 로그인', warnings: [],"
            " step: 'transcription_failed', signed_out: true}); done(null);"
        )
        app.wait_for(OVERLAY_SHOWN, what="the overlay after a sign-in error")

    def test_a_void_token_shows_the_overlay_and_keeps_the_email(self):
        self.write_settings(token="old-token", email="kim@example.org", glossary="")
        url = self.backend({"/check": {"status": 401}})
        app = self.start(url)
        app.wait_for(OVERLAY_SHOWN, what="the sign-in overlay")
        self.assertEqual(self.requests("/check")[0]["headers"].get("Authorization"), "Bearer old-token")
        self.assertEqual(self.read_settings(), '{"token":"","email":"kim@example.org","glossary":""}')

    def test_overlay_and_sheet_in_light_and_dark(self):
        """Writes screenshots of both layers and checks the styles that make them."""
        screenshots = os.environ.get("CORVALEN_SCREENSHOT_DIR", "")
        self.assertTrue(screenshots, "CORVALEN_SCREENSHOT_DIR is not set")
        os.makedirs(screenshots, exist_ok=True)
        url = self.backend()
        # Under Xvfb, WebKit's compositing mode paints the window once and never again.
        plain = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
        for theme, env in (("light", plain), ("dark", {**plain, "GTK_THEME": "Adwaita:dark"})):
            app = self.start(url, env)
            app.wait_for(OVERLAY_SHOWN, what="the sign-in overlay")
            app.script("document.getElementById('login-msg').textContent = '로그인 시간 초과'; done(null);")
            app.wait_for("document.querySelector('#setup img').complete", what="the logo")
            # What the styles must achieve, measured on the drawn page rather
            # than compared with the style sheet's own values.
            look = app.script("""
                const box = (css) => document.querySelector(css).getBoundingClientRect();
                const setup = document.getElementById('setup');
                const points = [[2, 2], [innerWidth - 3, 2], [innerWidth / 2, innerHeight / 2], [2, innerHeight - 3]];
                const rgb = (text) => text.match(/[\\d.]+/g).slice(0, 3).map(Number);
                const luminance = (text) => {
                  const [r, g, b] = rgb(text).map((v) => v / 255).map((v) => v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
                  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
                };
                const background = (element) => {
                  for (let e = element; e; e = e.parentElement) {
                    const color = getComputedStyle(e).backgroundColor;
                    if (!color.startsWith('rgba(0, 0, 0, 0)') && color !== 'transparent') return color;
                  }
                  return 'rgb(255, 255, 255)';
                };
                const message = document.getElementById('login-msg');
                const [a, b] = [luminance(getComputedStyle(message).color), luminance(background(message))];
                const card = box('.vq-card'), button = box('#login');
                done({covers: points.every(([x, y]) => setup.contains(document.elementFromPoint(x, y))),
                      cardCentred: Math.abs(card.left + card.width / 2 - innerWidth / 2) <= 1,
                      cardFits: card.width <= innerWidth && card.width >= 280,
                      logo: getComputedStyle(document.querySelector('.vq-logo')).filter,
                      buttonHeight: button.height, buttonIcon: box('#login svg').width,
                      contrast: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)});
            """)
            dark = theme == "dark"
            self.assertTrue(look["covers"], look)  # the overlay lies over the whole window, on top
            self.assertTrue(look["cardCentred"], look)
            self.assertTrue(look["cardFits"], look)
            # The dark logo is drawn light on the dark card; the light one as it is.
            self.assertEqual(look["logo"] != "none", dark, look)
            self.assertGreaterEqual(look["buttonHeight"], 44, look)  # a comfortable target
            self.assertGreater(look["buttonIcon"], 0, look)
            self.assertGreaterEqual(look["contrast"], 4.5, look)  # the error line reads on its background
            app.screenshot(os.path.join(screenshots, f"signin-{theme}.png"))

            # The card is a modal dialog: closed as a sign-in closes it, the page is usable again.
            app.script("import('./dialog.js').then((dialog) => done(dialog.closeDialog(document.getElementById('setup'))));")
            self.open_sheet()
            self.set_value("#glossary", "홍길동 팀장\nVMQ")
            app.script("document.getElementById('account').textContent = 'kim@example.org'; done(null);")
            app.screenshot(os.path.join(screenshots, f"settings-{theme}.png"))
            app.close()
            self.app = None


if __name__ == "__main__":
    unittest.main()

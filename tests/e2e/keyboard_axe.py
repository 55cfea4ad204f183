"""Driving the page with the keyboard alone and checking it with axe-core.

axe-core comes from the npm registry (tests/e2e/package.json, installed into
tests/e2e/node_modules by ./dev deps); it is injected through WebDriver into
the running page, whose Content-Security-Policy does not apply to that."""

import os
import subprocess

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
AXE = os.path.join(HERE, "node_modules", "axe-core", "axe.min.js")

# WebDriver's codes of the keys the tests press.
KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Escape": "\ue00c", "Shift": "\ue008", "Space": " ",
        "ArrowLeft": "\ue012", "ArrowRight": "\ue014", "Control": "\ue009",
        "PageDown": "\ue00f", "End": "\ue010"}

# A control as one short text: "#id", "act:redo@summary", "tab:transcript",
# "answer:yes", "item:<id>", "body@summary" (a pane's scrolling text),
# "body" (nothing focused), or the tag name.
DESCRIBE = """
const describe = (el) => !el || el === document.body ? "body"
  : el.id ? "#" + el.id
  : el.dataset.act ? "act:" + el.dataset.act + "@" + (el.closest("[data-pane]")?.dataset.pane ?? "")
  : el.dataset.tab ? "tab:" + el.dataset.tab
  : el.dataset.answer ? "answer:" + el.dataset.answer
  : el.classList.contains("item") ? "item:" + el.dataset.id
  : el.classList.contains("body") && el.closest("[data-pane]") ? "body@" + el.closest("[data-pane]").dataset.pane
  : el.tagName.toLowerCase();
"""

def _chord(key):
    """Key actions for "Tab", "Shift+Tab", or one character."""
    names = key.split("+") if len(key) > 1 else [key]
    codes = [KEYS.get(name, name) for name in names]
    return ([{"type": "keyDown", "value": c} for c in codes]
            + [{"type": "keyUp", "value": c} for c in reversed(codes)])


def press(app, *keys):
    """Presses each key (or chord such as "Shift+Tab") in turn."""
    actions = [action for key in keys for action in _chord(key)]
    app._request("POST", f"/session/{app.session}/actions",
                 {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    app._request("DELETE", f"/session/{app.session}/actions")


def type_keys(app, text):
    press(app, *text)


def focused(app):
    """What has the keyboard focus (see DESCRIBE)."""
    return app.script(DESCRIBE + "done(describe(document.activeElement));")


def tab_to(app, target, limit=40, backwards=False):
    """Presses Tab (or Shift+Tab) until `target` (a DESCRIBE text) has the
    focus; fails with the focus order seen."""
    seen = []
    for _ in range(limit):
        now = focused(app)
        if now == target:
            return seen
        seen.append(now)
        press(app, "Shift+Tab" if backwards else "Tab")
    raise AssertionError(f"Tab never reached {target}; focus went {seen}")


def wait_focus(app, target, timeout=20):
    try:
        harness.eventually(lambda: focused(app) == target, timeout, f"the focus on {target}")
    except AssertionError:
        raise AssertionError(f"focus is on {focused(app)}, not {target}") from None


def violations(app):
    """axe-core's violations in the page as it is now: [rule, impact, [targets]]."""
    if not app.script("done(typeof window.axe === 'object')"):
        with open(AXE) as file:
            app.script(file.read() + "\ndone(null);")
    return app.script(
        """
        axe.run(document, {resultTypes: ["violations"]}).then(
          (result) => done(result.violations.map((v) => [v.id, v.impact, v.nodes.map((n) => n.target.join(" ")).slice(0, 6)])),
          (error) => done([["axe failed", String(error), []]]));
        """
    )


# Every visible control's focus ring, as drawn when the keyboard focuses it:
# [control, outline width in px, contrast of the ring against what is
# behind it]. The page's last input must be a key press (not a modifier
# alone), so that focus() shows the ring as keyboard focus does.
FOCUS_RINGS = DESCRIBE + """
const rgb = (text) => (text.match(/[\\d.]+/g) || []).map(Number);
const luminance = ([r, g, b]) => {
  const f = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
// The opaque colour behind an element: the nearest ancestor's background
// (semi-transparent backdrops blended over the page's).
const behind = (el) => {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const c = rgb(getComputedStyle(node).backgroundColor);
    if (c.length >= 3 && (c.length === 3 || c[3] > 0.5)) return c.slice(0, 3);
  }
  return rgb(getComputedStyle(document.body).backgroundColor).slice(0, 3);
};
const controls = [...document.querySelectorAll("button, input, textarea, [tabindex='0']")]
  .filter((el) => el.offsetParent !== null && !el.closest("[inert]") && !el.disabled);
const rings = controls.map((el) => {
  el.focus();
  const style = getComputedStyle(el);
  const width = style.outlineStyle === "none" ? 0 : parseFloat(style.outlineWidth);
  return [describe(el), width, Math.round(contrast(rgb(style.outlineColor), behind(el)) * 100) / 100];
});
"""


def focus_rings(app, timeout=20):
    """[control, ring width, ring contrast] for every visible control; focus
    returns to where it was. WebKit draws no focus in a window without the
    X input focus, and tests on the same display take it from each other: the
    window is given the focus, and the rings are measured only while it has it."""
    def measured():
        subprocess.run(["xdotool", "windowfocus", str(app.window())], check=False, timeout=10)
        rings = app.script("if (!document.hasFocus()) { done(null); } else {" + FOCUS_RINGS +
                           " const was = document.activeElement; done(rings); was?.focus(); }")
        return None if rings is None else [rings]  # an empty list of rings is an answer too
    try:
        return harness.eventually(measured, timeout, "the window's input focus")[0]
    except AssertionError:
        raise AssertionError("the window never had the input focus") from None

#!/usr/bin/python3
"""The client as assistive technology reaches it: over AT-SPI, from outside its process.

Started by run.sh, which provides the display, the session and AT-SPI buses, the service with
its demo data and the client. Everything here goes through AT-SPI alone: the tree, its names,
roles, states and descriptions, its actions, editable text and the events the client sends.

Checks, in the order a user meets them:
- a tree audit of every screen and dialog: every actionable node is named, no two actionable
  nodes of a screen share a name, no description repeats its node's name, and while a dialog
  is open nothing beneath it is actionable (no action, no text can be set);
- the journey by actions alone: log in, open a meter (one the user has named), go back, open
  the alert log and go back, give the named meter limits by period and hear its alert at night
  (the service's clock reads past 23:00), find it in the log and save the log as CSV through the
  save dialog, open and close the add-device dialog, remove a meter, log out (with registration
  and its date picker on the way);
- the events heard when input is refused, and the quiet of cards that cannot be seen.
"""

import argparse
import ctypes
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

TIMEOUT = 60.0  # seconds for anything the client does in answer to an action (a bound for a
#                 hang on a loaded machine; a client that answers is not waited for)
WINDOW_TITLE = "Velmora Dashboard"
DEMO_USER = "demo"
DEMO_PASSWORD = "velmora-demo"
METERS = ["VSM-1001", "VSM-1002", "VSM-1003", "VSM-1004"]  # the demo account's, in order
# The names run.sh gave meters in the client's settings before it started.
NAMED = {"VSM-1002": ("Obra Norte", "Calle Mayor 3")}


def label(meter):
    """How the client names a meter: "Obra Norte (VSM-1002)", or its serial number alone."""
    return f"{NAMED[meter][0]} ({meter})" if meter in NAMED else meter

EVENTS = [
    "object:state-changed:showing",
    "object:state-changed:focused",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:property-change:accessible-value",
    "focus:",
]


class Failure(Exception):
    pass


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, check, timeout=TIMEOUT):
    """Polls `check` until it gives a true value, which it returns; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        pump()
        try:
            value = check()
        except GLib.Error:
            value = None  # a node that went away while it was looked at
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.05)


def role(node):
    return node.getRoleName()


def states(node):
    return node.getState()


def has_state(node, state):
    return states(node).contains(state)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def editable(node):
    try:
        node.queryEditableText()
        return True
    except NotImplementedError:
        return False


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def describe(node):
    try:
        return f"[{role(node)}] {node.name!r}"
    except GLib.Error:
        return "[gone]"


def walk(node, showing_only=True):
    """The node and its descendants, depth first, in tree order."""
    stack = [node]
    while stack:
        current = stack.pop()
        if current is None:
            continue
        try:
            if showing_only and not has_state(current, pyatspi.STATE_SHOWING):
                continue
            children = [current.getChildAtIndex(i) for i in range(current.childCount)]
        except GLib.Error:
            continue
        yield current
        stack.extend(reversed(children))


def is_actionable(node):
    return bool(actions(node)) or editable(node)


class Client:
    def __init__(self, pid, console):
        self.pid = pid
        self.console = console
        self.app = wait_for("the client on the AT-SPI bus", self._find_app)
        # Names and states change under us: ask the client every time.
        self.app.set_cache_mask(Atspi.Cache.NONE)
        self.heard = []
        pyatspi.Registry.registerEventListener(self._hear, *EVENTS)

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == self.pid and app.childCount > 0:
                return app
        return None

    def _hear(self, event):
        try:
            name = event.source.name
            source_role = role(event.source)
        except GLib.Error:
            name, source_role = None, None
        self.heard.append((event.type, name, source_role, event.detail1, event.source))

    def window(self):
        return self.app.getChildAtIndex(0)

    def activate(self):
        """Gives the window the keyboard, as a window manager would on a desktop."""
        def window_id():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                  text=True, check=True).stdout
            for line in tree.splitlines():
                if f'"{WINDOW_TITLE}"' in line:
                    return int(line.split()[0], 16)
            return None

        window = wait_for(f"an X window titled {WINDOW_TITLE!r}", window_id)
        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_ulong]
        xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = xlib.XOpenDisplay(None)
        if not display:
            raise Failure("cannot open the X display")
        xlib.XSetInputFocus(display, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        xlib.XSync(display, 0)
        xlib.XCloseDisplay(display)
        wait_for("the window to be active",
                 lambda: has_state(self.window(), pyatspi.STATE_ACTIVE))

    # Finding nodes

    def nodes(self, showing_only=True):
        return list(walk(self.window(), showing_only))

    def find(self, name, node_role=None, root=None):
        for node in walk(root or self.window()):
            if node.name == name and (node_role is None or role(node) == node_role):
                return node
        return None

    def wait_node(self, name, node_role=None):
        return wait_for(f"{node_role or 'a node'} named {name!r}",
                        lambda: self.find(name, node_role))

    def wait_gone(self, name, node_role=None):
        wait_for(f"{node_role or 'the node'} {name!r} to go",
                 lambda: self.find(name, node_role) is None)

    def dialog(self):
        """The open dialog (or alert) on top, if any."""
        found = None
        for node in walk(self.window()):
            if role(node) in ("dialog", "alert") and has_state(node, pyatspi.STATE_MODAL):
                found = node
        return found

    def focused(self):
        for node in walk(self.window()):
            if has_state(node, pyatspi.STATE_FOCUSED):
                return node
        return None

    # Acting

    def act(self, node, action="Press"):
        names = actions(node)
        if action not in names:
            raise Failure(f"{describe(node)} offers no {action!r} (it offers {names})")
        node.queryAction().doAction(names.index(action))

    def press(self, name, node_role=None):
        self.act(self.wait_node(name, node_role))

    def field(self, name):
        """The text field named `name` (its label may bear the same name)."""
        return wait_for(f"a text field named {name!r}",
                        lambda: next((n for n in walk(self.window())
                                      if n.name == name and editable(n)), None))

    def set_text(self, name, text):
        field = self.field(name)
        field.queryEditableText().setTextContents(text)
        wait_for(f"{name!r} to take the text", lambda: text_of(field) in (text, ""))

    def console_lines(self):
        with open(self.console, encoding="utf-8", errors="replace") as console:
            return console.read().splitlines()


# The audit

def audit(client, where):
    """Checks the tree as it stands; returns what it found wrong, as lines."""
    problems = []
    dialog = client.dialog()
    inside = set()
    if dialog is not None:
        inside = {id_of(node) for node in walk(dialog, showing_only=False)}
    seen = {}
    for node in client.nodes():
        node_role = role(node)
        name = node.name
        description = node.description
        if description and description == name:
            problems.append(f"{describe(node)}: its description repeats its name")
        if dialog is not None and id_of(node) not in inside:
            continue  # beneath the dialog: checked below
        if not is_actionable(node):
            continue
        if not name.strip():
            problems.append(f"[{node_role}] with actions {actions(node)} has no name")
            continue
        # The days of a calendar repeat (the 30th of this month and of the last one): a
        # table's cells are told apart by their row and column.
        if node_role == "table cell":
            continue
        if name in seen:
            problems.append(f"two actionable nodes named {name!r}: [{seen[name]}] and "
                            f"[{node_role}]")
        seen[name] = node_role
    if dialog is not None:
        problems += beneath_problems(client, dialog, inside)
    if problems:
        problems.insert(0, f"{where}:")
    return problems


def id_of(node):
    return node.path


def beneath_problems(client, dialog, inside):
    """Nothing beneath an open dialog can be acted on: no action, no text set."""
    problems = []
    for node in client.nodes(showing_only=False):
        if id_of(node) in inside:
            continue
        offered = actions(node)
        if offered:
            problems.append(f"beneath {describe(dialog)}: {describe(node)} offers {offered}")
        if editable(node):
            before = text_of(node)
            node.queryEditableText().setTextContents("written from beneath")
            pump()
            after = text_of(node)
            if after != before:
                problems.append(f"beneath {describe(dialog)}: the text of {describe(node)} "
                                f"was changed to {after!r}")
                node.queryEditableText().setTextContents(before or "")
    return problems


# The journey

class Journey:
    def __init__(self, client, work):
        self.client = client
        self.work = work
        self.problems = []

    def check(self, condition, message):
        if not condition:
            self.problems.append(message)

    def audit(self, where):
        self.problems += audit(self.client, where)

    def events_since(self, mark, event_type, name=None, source_role=None):
        return [e for e in self.client.heard[mark:]
                if e[0].startswith(event_type) and (name is None or e[1] == name)
                and (source_role is None or e[2] == source_role)]

    def wait_event(self, mark, what, event_type, name=None, source_role=None):
        return wait_for(what, lambda: self.events_since(mark, event_type, name, source_role))

    def focus_went_straight_in(self, mark, name, where):
        """The first focus event since `mark` is on `name`, the dialog's first control: no
        control beneath took the focus on the way."""
        self.wait_event(mark, f"the focus on {name!r}", "focus:", name)
        first = self.events_since(mark, "focus:")[0]
        self.check(first[1] == name, f"{where}: a focus event on {first[1]!r} beneath the "
                   f"dialog came before the one on {name!r}")

    def expect_focus(self, name, where):
        try:
            wait_for(f"the focus on {name!r}", lambda: (self.client.focused() or
                                                        self.client.window()).name == name,
                     timeout=15)
        except Failure:
            focused = self.client.focused()
            self.problems.append(f"{where}: the focus is on "
                                 f"{describe(focused) if focused else 'nothing'}, not {name!r}")

    def run(self):
        c = self.client
        window = c.window()
        self.check(role(window) == "frame",
                   f"the window's role is {role(window)!r}, not 'frame'")
        c.activate()

        # Login screen.
        c.wait_node("Username", "text")
        self.audit("login screen")
        order = [n.name for n in c.nodes() if is_actionable(n)]
        self.check(order.index("Username") < order.index("Acceder"),
                   f"on the login screen 'Acceder' comes before the fields: {order}")
        logo = [n for n in c.nodes() if role(n) == "image"]
        self.check(logo and all(n.name for n in logo), "the logo has no name")

        self.refused_login()
        self.registration()

        # Log in.
        c.set_text("Username", DEMO_USER)
        c.set_text("Passsword", DEMO_PASSWORD)
        c.press("Acceder", "push button")
        # The cards, however they are named; the audit then says whether they can be told
        # apart.
        wait_for("the dashboard's cards",
                 lambda: len([n for n in c.nodes() if role(n) == "push button"
                              and n.name.startswith("Eliminar")]) == len(METERS))
        self.audit("dashboard")
        unnamed = [m for m in METERS if c.find(f"Eliminar {label(m)}", "push button") is None]
        if unnamed:
            # The rest of the journey finds the meters by these names.
            self.problems.append(f"no 'Eliminar' button names its meter: {unnamed}")
            return self.problems
        for meter in METERS:
            card = [n for n in c.nodes() if role(n) == "panel" and n.name.startswith(
                f"Sonometro {label(meter)}")]
            self.check(card and card[0].description.startswith("Dueño: "),
                       f"the card of {meter} is not a panel named for it with its owner")
            if card and meter in NAMED:
                self.check(card[0].description.endswith(f"; lugar: {NAMED[meter][1]}"),
                           f"the card of {meter} does not tell its place: "
                           f"{card[0].description!r}")
        self.card_levels()

        self.meter_screen("VSM-1002")
        self.alert_log()
        self.night_alert("VSM-1002")
        self.add_device()
        self.removal("VSM-1003")

        # Log out.
        c.press("Logout", "push button")
        field = c.wait_node("Username", "text")
        self.check(text_of(field) == "", "the login screen after a log-out is not empty")
        return self.problems

    def refused_login(self):
        c = self.client
        c.set_text("Username", DEMO_USER)
        c.set_text("Passsword", "not-the-password")
        before = c.focused()
        mark = len(c.heard)
        c.press("Acceder", "push button")
        alert = c.wait_node("Error de inicio de sesión", "alert")
        self.check(alert.description == "Verifique su usuario y contraseña.",
                   f"the refused login's alert has the description {alert.description!r}")
        self.wait_event(mark, "the refused login's alert to be heard",
                        "object:state-changed:showing", "Error de inicio de sesión", "alert")
        self.focus_went_straight_in(mark, "Aceptar", "refused login")
        self.audit("refused-login alert")
        self.check(text_of(c.find("Username")) == DEMO_USER,
                   "the refusal changed the user name field")
        c.press("Aceptar", "push button")
        c.wait_gone("Error de inicio de sesión", "alert")
        if before is not None:
            self.expect_focus(before.name, "after the refused login's alert")

    def registration(self):
        c = self.client
        c.press("Registrate", "link")
        c.wait_node("Nombre de usuario", "text")
        self.audit("registration screen")
        c.press("Seleccionar Fecha de Nacimiento", "push button")
        picker = wait_for("the date picker", c.dialog)
        self.audit("birth-date picker")
        tables = [n for n in walk(picker) if role(n) == "table"]
        self.check(len(tables) == 1, f"the date picker shows {len(tables)} tables")
        # The focused day grid and its current day are focused together, as AT-SPI has it.
        focused = [describe(n) for n in walk(picker)
                   if has_state(n, pyatspi.STATE_FOCUSED) and role(n) != "table cell"]
        self.check(len(focused) == 1, f"in the date picker {focused} are focused")
        ok = [n for n in walk(picker) if role(n) == "push button" and n.name == "Aceptar"]
        if not ok:
            raise Failure("the date picker has no 'Aceptar' button")
        c.act(ok[0])
        birth = wait_for("the birth-date button to name its date",
                         lambda: [n for n in c.nodes() if role(n) == "push button"
                                  and n.name.startswith("Fecha de nacimiento: ")])
        self.check(len(birth[0].name) > len("Fecha de nacimiento: "),
                   f"the birth-date button is named {birth[0].name!r}")
        # An account that exists already is refused (the rest of the form is one the service
        # takes: a form it finds wrong is refused for that, and said so).
        c.set_text("Nombre de usuario", DEMO_USER)
        c.set_text("Contraseña", "otra-clave")
        c.set_text("Confirmar Contraseña", "otra-clave")
        c.set_text("Email", "otro@example.com")
        mark = len(c.heard)
        c.press("Registrarse", "push button")
        alert = c.wait_node("Error de registro", "alert")
        self.check(alert.description == "Usuario ya registrado",
                   f"the refused registration's alert has the description "
                   f"{alert.description!r}")
        self.wait_event(mark, "the refused registration's alert to be heard",
                        "object:state-changed:showing", "Error de registro", "alert")
        # The window's status line says the same as a status message: the status bar's text
        # changes to it, and an error is heard as an alert.
        said = "Usuario ya registrado: ese nombre de usuario ya existe."
        self.wait_event(mark, "the status line's new text", "object:property-change:accessible-name",
                        said)
        self.wait_event(mark, "the status line's alert", "object:state-changed:showing", said,
                        "alert")
        bars = [n for n in walk(c.window()) if role(n) == "status bar"]
        self.check(len(bars) == 1 and bars[0].description == said,
                   f"the window's status bars are {[describe(n) for n in bars]}")
        self.audit("refused-registration alert")
        c.press("Aceptar", "push button")
        c.wait_gone("Error de registro", "alert")
        c.press("Regresar", "push button")
        c.wait_node("Username", "text")

    def card_levels(self):
        """A card's level is a value that changes; the card's names stay as they are."""
        c = self.client
        mark = len(c.heard)
        level = c.wait_node("Valor actual VSM-1001")
        self.wait_event(mark, "a card's level to change", "object:property-change:accessible-value",
                        "Valor actual VSM-1001")
        try:
            value = level.queryValue().currentValue
        except NotImplementedError:
            value = None
        self.check(value is not None and 20 <= value <= 120,
                   f"the level of VSM-1001 gives the value {value!r}")
        # The demo's VSM-1004 falls silent 4 minutes in every 10: its card and value are then
        # renamed once as stale, by design, and back again when it reports.
        renamed = [e for e in self.events_since(mark, "object:property-change:accessible-name")
                   if "VSM-1004" not in e[1]]
        self.check(not renamed, "cards were renamed on the dashboard: "
                   + ", ".join(sorted({repr(e[1]) for e in renamed})))

    def meter_screen(self, meter):
        c = self.client
        c.press(f"Mas Información {label(meter)}", "push button")
        chart = c.wait_node(f"Gráfica de nivel {label(meter)}", "chart")
        self.check(c.find(f"Gráfica de Nivel Actual {label(meter)}") is not None,
                   "the meter screen does not name its meter")
        opened = time.monotonic()
        mark = len(c.heard)
        wait_for("the chart's summary", lambda: "último nivel" in chart.description)
        summary = chart.description
        for part in (meter, "lecturas, del", "último nivel", "mínimo", "máximo", "bandas"):
            self.check(part in summary, f"the chart's summary lacks {part!r}: {summary!r}")
        self.audit("meter screen")
        c.press("Generar reporte", "push button")
        picker = wait_for("the report's date picker", c.dialog)
        self.audit("report-day picker")
        c.act(picker, "close")
        wait_for("the report's date picker to close", lambda: c.dialog() is None)
        # The dashboard's cards cannot be seen now and send nothing. A card refreshes every
        # second: what they sent since the screen opened, over at least two and a half
        # seconds, is what they would say.
        wait_for("two and a half seconds of the meter screen",
                 lambda: time.monotonic() - opened >= 2.5)
        chatter = [e for e in c.heard[mark:]
                   if e[1] and (e[1].startswith("Valor actual") or e[1].startswith("Sonometro"))]
        self.check(not chatter, f"hidden cards sent {len(chatter)} events while the meter "
                   "screen was open")
        c.press("Regresar", "push button")
        c.wait_node(f"Eliminar {label(meter)}", "push button")
        self.expect_focus(f"Mas Información {label(meter)}", "after 'Regresar'")

    def alert_log(self):
        c = self.client
        c.press("Registro de alertas", "push button")
        c.wait_node("Registro de alertas", "table")
        self.audit("alert log")
        c.press("Regresar", "push button")
        c.wait_node(f"Eliminar {label(METERS[0])}", "push button")
        self.expect_focus("Registro de alertas", "after the alert log's 'Regresar'")

    def night_alert(self, meter):
        """The service's clock reads past 23:00 (run.sh): the named meter, with limits by
        period, raises an alert against its night's limit at a level its day's limit allows;
        the log shows it with its time, and its CSV holds it."""
        c = self.client
        name, place = NAMED[meter]
        c.press(f"Mas Información {label(meter)}", "push button")
        c.press(f"Límite de ruido {label(meter)}", "push button")
        dialog = c.wait_node(f"Límite de ruido de {label(meter)}", "dialog")

        def check_box(box_name):
            box = c.wait_node(box_name, "check box")
            if not has_state(box, pyatspi.STATE_CHECKED):
                c.act(box, "Toggle" if "Toggle" in actions(box) else "Press")
                wait_for(f"{box_name!r} to be checked",
                         lambda: has_state(box, pyatspi.STATE_CHECKED))

        def set_value(field_name, value):
            field = wait_for(f"a spin box named {field_name!r}",
                             lambda: next((n for n in walk(dialog) if n.name == field_name
                                           and role(n) == "spin button"), None))
            field.queryValue().currentValue = value
            wait_for(f"{field_name!r} to take {value}",
                     lambda: abs(field.queryValue().currentValue - value) < 1e-6)

        check_box("Límites distintos por horario")
        day_limit = 80.0
        set_value("Límite de día", day_limit)
        set_value("Límite de tarde", 70.0)
        set_value("Límite de noche", 35.0)
        set_value("Tiempo sobre el límite", 3)
        check_box("Avisar cuando supere el límite")
        self.audit("limit dialog by period")
        c.press("Guardar", "push button")
        c.wait_gone(dialog.name, "dialog")

        # Said in the window, to assistive technology, with the meter's name and the period.
        prefix = f"Alerta: {label(meter)} lleva "
        banner = wait_for("the night's alert in the window",
                          lambda: next((n for n in c.nodes() if n.name.startswith(prefix)),
                                       None), timeout=60)
        words = banner.name
        self.check("por encima de su límite de noche de 35.0 dB (último nivel " in words,
                   f"the alert does not name the night's limit: {words!r}")
        level = float(words.rsplit("último nivel ", 1)[1].split(" dB")[0])
        self.check(35 < level <= day_limit, f"the alert's level {level} is not one the day's "
                   f"limit of {day_limit} allows")

        c.press("Ver registro de alertas", "push button")
        table = c.wait_node("Registro de alertas", "table")
        self.audit("alert log with a night's alert")
        cells = table.queryTable()
        # (The row's number in a list: row 0 would not count as found.)
        [row] = wait_for("the alert in the log",
                         lambda: next(([r] for r in range(cells.nRows)
                                       if cells.getAccessibleAt(r, 2).name == label(meter)),
                                      None))
        reading_time = cells.getAccessibleAt(row, 0).name
        self.check(time.strftime("%d/%m/%Y 23:") in reading_time,
                   f"the log's reading time is {reading_time!r}, not tonight's")
        self.check(cells.getAccessibleAt(row, 5).name == "35.0 dB (noche)",
                   f"the log's limit is {cells.getAccessibleAt(row, 5).name!r}")

        # Its CSV, through the save dialog.
        path = os.path.join(self.work, "alertas.csv")
        c.press("Exportar registro a CSV", "push button")
        save = wait_for("the save dialog", lambda: next(
            (w for w in (c.app.getChildAtIndex(i) for i in range(c.app.childCount))
             if w is not None and w.name == "Exportar registro de alertas"), None))
        file_name = wait_for("the save dialog's file name", lambda: next(
            (n for n in walk(save) if editable(n) and role(n) == "text"), None))
        file_name.queryEditableText().setTextContents(path)
        button = wait_for("the save dialog's 'Guardar'", lambda: next(
            (n for n in walk(save) if role(n) == "push button" and n.name == "Guardar"), None))
        c.act(button)
        wait_for("the CSV's console line",
                 lambda: f"CSV guardado en: {path}" in c.console_lines())
        with open(path, encoding="utf-8-sig") as csv:
            lines = csv.read().splitlines()
        alert_lines = [line for line in lines if f",{meter},{name},{place},alerta,noche," in line]
        self.check(alert_lines and alert_lines[0].startswith(
            time.strftime("%Y-%m-%dT23:")), f"the CSV holds no night's alert: {lines!r}")

        c.press("Regresar", "push button")
        c.wait_node(f"Límite de ruido {label(meter)}", "push button")
        c.press("Regresar", "push button")
        c.wait_node(f"Eliminar {label(meter)}", "push button")

    def add_device(self):
        c = self.client
        mark = len(c.heard)
        c.press("Agregar dispositivo +", "push button")
        dialog = c.wait_node("Agregar dispositivo", "dialog")
        self.focus_went_straight_in(mark, "Número de serie", "add-device dialog")
        self.audit("add-device dialog")
        self.check("close" in actions(dialog),
                   f"the add-device dialog offers {actions(dialog)}, no way to close it")
        # An unknown serial number is refused where the user is.
        c.set_text("Número de serie", "VSM-9999")
        mark = len(c.heard)
        c.press("Aceptar", "push button")
        message = "El dispositivo VSM-9999 no existe."
        self.wait_event(mark, "the unknown serial number's alert",
                        "object:state-changed:showing", message, "alert")
        self.wait_event(mark, "the field's new description",
                        "object:property-change:accessible-description", "Número de serie")
        field = c.field("Número de serie")
        self.check(field is not None and field.description == message,
                   f"the serial-number field's description is "
                   f"{field.description if field else None!r}")
        c.act(dialog, "close")
        c.wait_gone("Agregar dispositivo", "dialog")
        self.expect_focus("Agregar dispositivo +", "after the add-device dialog")

    def removal(self, meter):
        c = self.client
        mark = len(c.heard)
        c.press(f"Eliminar {label(meter)}", "push button")
        dialog = c.wait_node(f"Eliminar dispositivo {label(meter)}", "dialog")
        self.focus_went_straight_in(mark, "Escribe DELETE", "removal dialog")
        self.audit("removal dialog")
        c.set_text("Escribe DELETE", "delete")
        mark = len(c.heard)
        c.press("Confirmar", "push button")
        message = "Entrada incorrecta. Introduce DELETE para confirmar."
        self.wait_event(mark, "the wrong word's alert", "object:state-changed:showing", message,
                        "alert")
        self.wait_event(mark, "the field's new description",
                        "object:property-change:accessible-description", "Escribe DELETE")
        self.check(c.field("Escribe DELETE").description == message,
                   "the removal field does not describe the refusal")
        self.check(message in c.console_lines(), "the console lacks the refusal's line")
        self.check(c.dialog() is not None and c.dialog().name == dialog.name,
                   "the removal dialog closed on a wrong word")
        c.set_text("Escribe DELETE", "DELETE")
        c.press("Confirmar", "push button")
        c.wait_gone(f"Eliminar dispositivo {label(meter)}", "dialog")
        c.wait_gone(f"Eliminar {label(meter)}", "push button")
        for other in METERS:
            if other != meter:
                self.check(c.find(f"Eliminar {label(other)}") is not None,
                           f"{other} went with {meter}")


def run_driver(description, make_checks, passed):
    """Runs a driver from run.sh: `make_checks(client, work)` gives an object whose run() returns
    the problems it found, and whose .problems holds those found so far if it has to stop; `work`
    is a folder for the files the client saves."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--pid", type=int, required=True, help="the client's process id")
    parser.add_argument("--console", required=True, help="the file with the client's output")
    parser.add_argument("--work", required=True, help="a folder for the files the client saves")
    arguments = parser.parse_args()

    started = time.monotonic()
    checks = None
    try:
        checks = make_checks(Client(arguments.pid, arguments.console), arguments.work)
        problems = checks.run()
    except Failure as failure:
        # What was found before the checks had to stop is worth as much.
        problems = (checks.problems if checks else []) + [f"stopped: {failure}"]
    if problems:
        print("FAIL:", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 1
    print(f"PASS: {passed} in {time.monotonic() - started:.1f} s")
    return 0


def main():
    return run_driver(__doc__, Journey, "the AT-SPI journey")


if __name__ == "__main__":
    sys.exit(main())

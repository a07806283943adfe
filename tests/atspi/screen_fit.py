#!/usr/bin/python3
"""The whole window on the screen it was started on, as a user sees and clicks it.

Started by run.sh (VELMORA_ATSPI_DRIVER=screen_fit.py) on a display of the size and scale that
run.sh was given, with or without a window manager that reserves a panel. From outside the
process it checks that the window's frame lies inside the available area (the screen less its
panels: _NET_WORKAREA) and walks the screens a user meets, clicking with the X pointer where each
control is drawn and typing with X key events:

- the login screen: both fields and "Acceder";
- the add-device dialog, twice, to link two more meters: six meters, a second row of cards;
- the dashboard with its cards;
- the meter screen: its chart (whose axes and level labels it paints inside itself), its
  buttons, and the limit dialog opened from it.

Each named control must lie wholly on screen. AT-SPI tells where a control is in Qt's logical
pixels; the window's X geometry against its logical size gives the scale from those to the
screen's pixels.
"""

import os
import subprocess
import sys
import time

import pyatspi

from atspi_client import DEMO_PASSWORD, DEMO_USER, WINDOW_TITLE, describe, run_driver, wait_for

WINDOW_SIZE = (1300, 800)  # the window's logical size, whatever its scale


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def cardinals(window, atom):
    """The CARDINAL values of an X property, or None when it is not set."""
    line = run("xprop", *(["-root"] if window is None else ["-id", str(window)]), atom)
    if "=" not in line:
        return None
    return [int(value) for value in line.split("=", 1)[1].split(",")]


def x_window():
    for line in run("xwininfo", "-root", "-tree").splitlines():
        if f'"{WINDOW_TITLE}"' in line:
            return int(line.split()[0], 16)
    return None


def geometry(window):
    """The window's client area on the screen: x, y, width, height in the screen's pixels."""
    values = {}
    for line in run("xwininfo", "-id", str(window)).splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


class Screen:
    def __init__(self, client, work=None):
        self.client = client
        self.problems = []
        self.window = wait_for(f"an X window titled {WINDOW_TITLE!r}", x_window)
        root = run("xwininfo", "-root")
        width = int(next(line.split(":")[1] for line in root.splitlines() if "Width:" in line))
        height = int(next(line.split(":")[1] for line in root.splitlines() if "Height:" in line))
        area = cardinals(None, "_NET_WORKAREA")
        self.available = tuple(area[:4]) if area else (0, 0, width, height)

    def check(self, condition, message):
        if not condition:
            self.problems.append(message)

    def scale(self):
        """Screen pixels per logical pixel: the X window's width over the width AT-SPI tells."""
        logical = self.client.window().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return geometry(self.window)[2] / logical.width

    def frame_inside(self):
        x, y, width, height = geometry(self.window)
        left, right, top, bottom = cardinals(self.window, "_NET_FRAME_EXTENTS") or (0, 0, 0, 0)
        ax, ay, aw, ah = self.available
        frame = (x - left, y - top, width + left + right, height + top + bottom)
        inside = (frame[0] >= ax and frame[1] >= ay and frame[0] + frame[2] <= ax + aw and
                  frame[1] + frame[3] <= ay + ah)
        self.check(inside, f"the window's frame {frame} is not inside the available area "
                   f"{self.available}")
        # The window keeps its proportions: the scale is the same across and down.
        self.check(abs(height / width - WINDOW_SIZE[1] / WINDOW_SIZE[0]) < 0.005,
                   f"the window is {width} x {height}, not in 1300 x 800's proportions")
        return frame

    def drawn(self, node):
        """Where `node` is drawn: x, y, width, height in the screen's pixels."""
        window = self.client.window().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y, _, _ = geometry(self.window)
        k = self.scale()
        return (x + (extents.x - window.x) * k, y + (extents.y - window.y) * k,
                extents.width * k, extents.height * k)

    def on_screen(self, name, node_role=None, where=""):
        node = self.client.wait_node(name, node_role)
        x, y, width, height = self.drawn(node)
        ax, ay, aw, ah = self.available
        inside = x >= ax - 0.5 and y >= ay - 0.5 and x + width <= ax + aw + 0.5 and \
            y + height <= ay + ah + 0.5
        self.check(inside, f"{where}: {describe(node)} is drawn at "
                   f"({x:.0f}, {y:.0f}, {width:.0f} x {height:.0f}), not wholly inside "
                   f"the available area {self.available}")
        return node

    def click(self, name, node_role=None, where=""):
        node = self.on_screen(name, node_role, where)
        x, y, width, height = self.drawn(node)
        run("xdotool", "mousemove", "--sync", str(round(x + width / 2)),
            str(round(y + height / 2)), "click", "1")
        return node

    def shot(self, name):
        """With VELMORA_SCREEN_SHOTS=DIR, the whole screen as DIR/NAME.png."""
        folder = os.environ.get("VELMORA_SCREEN_SHOTS")
        if folder:
            time.sleep(3)  # the cards' and the chart's first readings
            run("import", "-window", "root", os.path.join(folder, name + ".png"))

    def type_into(self, name, text, where):
        self.click(name, None, where)
        wait_for(f"{name!r} to have the focus",
                 lambda: self.client.focused() is not None and self.client.focused().name == name)
        run("xdotool", "type", "--delay", "20", text)

    def run(self):
        c = self.client
        c.activate()
        frame = self.frame_inside()
        print(f"The window's frame {frame} on a screen whose available area is "
              f"{self.available}; scale {self.scale():.3f}")

        where = "login screen"
        self.on_screen("VELMORA", None, where)
        # Drawn smaller, the fields keep their proportions (44 of the window's 800 in height).
        logical = c.window().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        fraction = logical.width / WINDOW_SIZE[0]
        for name in ("Username", "Passsword"):
            field = c.field(name).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.check(abs(field.height - 44 * fraction) <= 2,
                       f"the field {name!r} is {field.height} high, not 44 x {fraction:.3f}")
        self.shot("login")
        self.type_into("Username", DEMO_USER, where)
        self.type_into("Passsword", DEMO_PASSWORD, where)
        self.click("Acceder", "push button", where)
        c.wait_node("Logout", "push button")

        where = "dashboard"
        for serial in ("VSM-3001", "VSM-3002"):
            self.click("Agregar dispositivo +", "push button", where)
            c.wait_node("Agregar dispositivo", "dialog")
            self.type_into("Número de serie", serial, "add-device dialog")
            self.click("Aceptar", "push button", "add-device dialog")
            c.wait_node(f"Eliminar {serial}", "push button")
            # A newly linked meter leaves the dialog open; a click outside it closes it.
            x, y, _, _ = geometry(self.window)
            run("xdotool", "mousemove", "--sync", str(x + 10), str(y + 10), "click", "1")
            c.wait_gone("Agregar dispositivo", "dialog")
        for name in ("Logout", "Agregar dispositivo +", "Mas Información VSM-1001",
                     "Eliminar VSM-1001", "Mas Información VSM-1003"):
            self.on_screen(name, "push button", where)
        self.frame_inside()
        self.shot("dashboard")

        where = "meter screen"
        self.click("Mas Información VSM-1001", "push button", "dashboard")
        # The chart paints its time axis and its level labels, the lowest included, inside
        # itself: the whole chart on screen shows them all.
        self.on_screen("Gráfica de nivel VSM-1001", "chart", where)
        for name in ("Regresar", "Generar reporte", "Exportar CSV"):
            self.on_screen(name, "push button", where)
        self.shot("meter")
        self.click("Límite de ruido VSM-1001", "push button", where)
        c.wait_node("Límite de ruido de VSM-1001", "dialog")
        for name in ("Límite", "Tiempo sobre el límite", "Guardar"):
            self.on_screen(name, None, "limit dialog")
        self.click("Cancelar", "push button", "limit dialog")
        c.wait_gone("Límite de ruido de VSM-1001", "dialog")
        self.click("Regresar", "push button", where)
        c.wait_node("Logout", "push button")
        self.frame_inside()
        return self.problems


def main():
    return run_driver(__doc__, Screen,
                      "every screen and dialog on screen, clicked where drawn,")


if __name__ == "__main__":
    sys.exit(main())

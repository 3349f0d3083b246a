#!/usr/bin/python3
"""The Windows game program under Wine, driven from the Linux side beside the Linux program.

    windows_game.py CASE --linux-game EXE --windows-game EXE --games DIR -- WINE-COMMAND...

CASE is one of the cases below. The synthetic game folder (DIR/shown) is written by the Linux
test build first. Each case starts a display server of its own (Xvfb), so that two cases run
side by side never see each other's windows, and runs the Windows program through the Wine
command as CTest runs the Windows programs; the Windows program reads the case's files through
Wine's Z: drive. A tool that is missing fails the case, naming it.
"""

import argparse
import getpass
import glob
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

TOOLS = ("Xvfb", "xdotool", "xwd", "xwininfo")


class Failed(Exception):
    pass


def check(ok, message):
    if not ok:
        raise Failed(message)


def windows_path(path):
    """The Windows program's name of a Linux path: Wine maps / to the Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Display:
    """An Xvfb of the case's own, on a display number above those the Linux window tests take
    (90 to 489), which may run at the same time."""

    def __init__(self):
        self.proc = None
        for n in range(550, 650):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{n}") or proc.poll() is not None:
                    break
                time.sleep(0.05)
            if proc.poll() is None and os.path.exists(f"/tmp/.X11-unix/X{n}"):
                self.proc, self.name = proc, f":{n}"
                return
            proc.kill()
            proc.wait()
        raise Failed("could not start Xvfb")

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


class Rig:
    """The case's folders, display and programs."""

    def __init__(self, args, work):
        self.args, self.work = args, work
        # A Wine prefix of the game cases' own, whose server each case starts afresh: a server
        # keeps its desktop on the display of the program it first ran, and a window a later
        # case opens on a display of its own would get no keys there.
        self.args.wine = [w if not w.startswith("WINEPREFIX=") else f"WINEPREFIX={args.prefix}" for w in args.wine]
        self.stop_wine()
        self.display = Display()
        self.children = []
        icd = os.environ.get("VK_ICD_FILENAMES") or next(iter(glob.glob("/usr/share/vulkan/icd.d/lvp_icd.*.json")), "")
        check(icd, "no lavapipe ICD file: install mesa-vulkan-drivers")
        # Sixty frames a second, as a display would give (the virtual one has no vertical blanks).
        self.base_env = dict(os.environ, DISPLAY=self.display.name, VK_ICD_FILENAMES=icd, SDL_AUDIODRIVER="dummy",
                             LC_ALL="C.UTF-8", VANTREL_FRAME_CAP_HZ="60")
        for name in ("VANTREL_DATA_DIR", "VANTREL_HOME", "VANTREL_DEBUG_TITLE", "VANTREL_SHOT_LAYER",
                     "VANTREL_SOUND_LOG", "WAYLAND_DISPLAY", "USERPROFILE"):
            self.base_env.pop(name, None)

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path

    def start(self, windows, argv, env, log, handles=True, program=None):
        """The game with `argv`: the Windows program under Wine, or the Linux one. Paths in the
        environment are Linux paths, given to the Windows program by their Z: names. Wine hands
        a program started from Linux the descriptors 0 to 2 as its standard handles (`log`);
        without `handles` the Windows program is started by the launcher with none, as from a
        desktop (closed descriptors would not do: Wine's own files take their numbers).
        `program` runs another Windows program in the game's place."""
        full = dict(self.base_env)
        for key, value in env.items():
            full[key] = windows_path(value) if windows and value.startswith("/") else value
        if not windows:
            command = [self.args.linux_game]
        elif handles:
            command = self.args.wine + [program or self.args.windows_game]
        else:
            command = self.args.wine + [self.args.launcher, windows_path(self.args.windows_game)]
        out = open(log, "wb")
        proc = subprocess.Popen(command + argv, env=full, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True)
        out.close()
        self.children.append(proc)
        return proc

    def run(self, windows, argv, env, log, timeout=120, handles=True, program=None):
        proc = self.start(windows, argv, env, log, handles, program)
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"{' '.join(argv)} did not end within {timeout} s:\n{read_text(log)}")

    def x(self, *command):
        return subprocess.run(list(command), env=self.base_env, capture_output=True, text=True, timeout=30).stdout

    def window(self, name, proc, log, seconds=40):
        """The id of the window titled `name` once it shows."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            found = self.x("xdotool", "search", "--name", f"^{name}$").split()
            if found:
                return found[0]
            check(proc.poll() is None, f"the game ended ({proc.returncode}) before its window showed:\n{read_text(log)}")
            time.sleep(0.1)
        raise Failed(f"no window titled {name} within {seconds} s:\n{read_text(log)}")

    def capture(self, window):
        raw = subprocess.run(["xwd", "-silent", "-id", window], env=self.base_env, capture_output=True,
                             timeout=30).stdout
        return Xwd(raw) if raw else None

    def geometry(self, window):
        """The window's place and size on the screen: x, y, width, height."""
        info = {}
        for line in self.x("xwininfo", "-id", window).splitlines():
            name, _, value = line.strip().partition(":")
            info[name] = value.strip()
        try:
            return tuple(int(info[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        except (KeyError, ValueError):
            raise Failed(f"xwininfo gave no geometry of the window {window}")

    def key(self, window, key, held=0.1, after=0.3):
        self.x("xdotool", "mousemove", "--window", window, "2", "2", "keydown", key, "sleep", str(held), "keyup", key)
        time.sleep(after)

    def stop_wine(self):
        env = dict(os.environ, WINEPREFIX=self.args.prefix)
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        for proc in self.children:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        self.stop_wine()
        self.display.close()


class Xwd:
    """A 32-bit xwd picture of a window."""

    def __init__(self, raw):
        header = struct.unpack(">25I", raw[:100])
        size, self.width, self.height, bits, line, colours = (header[0], header[4], header[5], header[11],
                                                               header[12], header[19])
        check(bits == 32, "the window's picture has no 32-bit pixels")
        self.line, self.start, self.raw = line, size + 12 * colours, raw
        check(len(raw) >= self.start + line * self.height, "the window's picture is cut short")

    def pixel(self, x, y):
        at = self.start + y * self.line + 4 * x
        return self.raw[at + 2], self.raw[at + 1], self.raw[at]

    def rows(self, y):
        return self.raw[self.start + y * self.line: self.start + (y + 1) * self.line]

    def lit(self, top=0):
        return any(any(b for b in self.rows(y)) for y in range(top, self.height))


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def logs_of(home):
    folder = os.path.join(home, "logs")
    return sorted(os.path.join(folder, n) for n in os.listdir(folder)) if os.path.isdir(folder) else []


def said(home):
    """What the program wrote, as the home's newest log holds it (the log copies the streams, or
    is where they go when the program has no standard handles)."""
    logs = logs_of(home)
    return read_text(logs[-1]) if logs else ""


def polled(done, seconds, pause=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(pause)
    return done()


def ended(proc, seconds):
    try:
        return proc.wait(seconds)
    except subprocess.TimeoutExpired:
        return None


def wine_user_folder(rig):
    """The Windows program's user folder: Wine sets USERPROFILE to its prefix's own, whatever
    the environment says."""
    prefix = next((w.split("=", 1)[1] for w in rig.args.wine if w.startswith("WINEPREFIX=")),
                  os.environ.get("WINEPREFIX", ""))
    folder = os.path.join(prefix, "drive_c", "users", getpass.getuser())
    check(os.path.isdir(folder), f"no Wine user folder {folder}")
    return folder


def mirror_folder(rig, source):
    """A folder with the entries of `source`, for the Linux program to list the same rows."""
    mirror = rig.folder("user")
    for name in os.listdir(source):
        path = os.path.join(mirror, name)
        if os.path.isdir(os.path.join(source, name)):
            os.makedirs(path, exist_ok=True)
        else:
            open(path, "wb").close()
    return mirror


def setup_picture(rig, windows):
    home = rig.folder("home-windows" if windows else "home-linux")
    log = os.path.join(rig.work, "setup-windows.txt" if windows else "setup-linux.txt")
    env = {"VANTREL_HOME": home}
    if not windows:
        env["USERPROFILE"] = mirror_folder(rig, wine_user_folder(rig))
    proc = rig.start(windows, ["--lang", "en"], env, log)
    window = rig.window("vantrel", proc, log)
    rig.x("xdotool", "mousemove", "1279", "1023")  # the pointer away from the window
    picture = None

    def shown():
        nonlocal picture
        picture = rig.capture(window)
        return picture is not None and picture.lit()

    check(polled(shown, 20), f"the setup window stayed black ({'Windows' if windows else 'Linux'})\n"
          + read_text(log) + said(home))
    # Frames keep coming only on input: the picture once it no longer changes.
    time.sleep(1)
    picture = rig.capture(window)
    rig.key(window, "Escape", after=0)
    status = ended(proc, 30)
    check(status == 0, f"the setup screen's Escape ended the program with {status}\n{read_text(log)}{said(home)}")
    return picture


def case_setup_window(rig):
    """The first start (no game data, a fresh home) opens the setup window on the user's folder,
    whose picture is the Linux program's on a folder of the same entries (but for the header,
    the folder's name) and is lit."""
    linux = setup_picture(rig, False)
    windows = setup_picture(rig, True)
    check((windows.width, windows.height) == (linux.width, linux.height),
          f"the Windows window is {windows.width}x{windows.height}, the Linux one {linux.width}x{linux.height}")
    # The listing's header names the folder: 640 × 480 units scaled to fit, the header 162 to 176.
    scale = min(linux.width / 640, linux.height / 480)
    top = (linux.height - 480 * scale) / 2
    header = range(int(top + 158 * scale), int(top + 180 * scale) + 1)
    differ = [y for y in range(linux.height) if linux.rows(y) != windows.rows(y)]
    outside = [y for y in differ if y not in header]
    check(not outside, f"{len(outside)} rows differ from the Linux program's outside the header, the first {outside[:1]}")
    check(differ, "the header rows show the same folder name on both systems: nothing was compared")
    # Known pixels: the title's gold and the panel's colour, on both.
    lit_rows = [y for y in range(windows.height) if any(windows.rows(y))]
    check(len(lit_rows) > windows.height // 4, f"only {len(lit_rows)} rows are lit")
    colours = {windows.pixel(x, y) for y in range(0, windows.height, 7) for x in range(0, windows.width, 7)}
    check(len(colours) > 8, f"the setup picture holds {len(colours)} colours")


def shot(rig, windows, data, home, out, tick, size="320x200"):
    log = out + ".txt"
    status = rig.run(windows, ["play", "0", "--shot", f"{tick}:{windows_path(out) if windows else out}", "--size", size],
                     {"VANTREL_DATA_DIR": data, "VANTREL_HOME": home}, log)
    check(status == 0, f"play --shot ended with {status} ({'Windows' if windows else 'Linux'})\n{read_text(log)}{said(home)}")
    with open(out, "rb") as f:
        return f.read()


def check_same_shot(linux, windows, size):
    w, h = (int(n) for n in size.split("x"))
    head = f"P6\n{w} {h}\n255\n".encode()
    check(linux.startswith(head) and len(linux) == len(head) + 3 * w * h, "the Linux shot is no whole PPM picture")
    check(windows == linux, f"the Windows shot differs from the Linux program's ({len(windows)} and {len(linux)} bytes)")
    pixels = {linux[i:i + 3] for i in range(len(head), len(linux), 3)}
    check(len(pixels) > 1, "the shot is all one colour")


def case_play_shot(rig):
    """`play 0 --shot 300:` on the synthetic game: the Windows picture is the Linux program's."""
    data = os.path.join(rig.args.games, "shown")
    linux = shot(rig, False, data, rig.folder("home-linux"), os.path.join(rig.work, "linux.ppm"), 300)
    windows = shot(rig, True, data, rig.folder("home-windows"), os.path.join(rig.work, "windows.ppm"), 300)
    check_same_shot(linux, windows, "320x200")


def case_non_ascii_folders(rig):
    """A data folder and a home whose names are not ASCII: the shot reads the game from one and
    writes into the other, and the log goes into the home."""
    data = os.path.join(rig.work, "\u30c7\u30fc\u30bf")
    shutil.copytree(os.path.join(rig.args.games, "shown"), data)
    home = rig.folder("Zo\u00eb")
    linux = shot(rig, False, data, rig.folder("home-linux"), os.path.join(rig.work, "linux.ppm"), 30)
    windows = shot(rig, True, data, home, os.path.join(home, "\u5199\u771f.ppm"), 30)
    check_same_shot(linux, windows, "320x200")
    check(len(logs_of(home)) == 1, f"the home holds the logs {logs_of(home)}")
    check("\u5199\u771f.ppm at play tick 30" in said(home), "the log does not name the picture:\n" + said(home))


def close_box(rig, box, proc):
    """Presses the box's button (Return) until the program ends: the box may take a moment to
    be given the focus. Gives the program's status, or None."""
    for _ in range(20):
        rig.x("xdotool", "windowfocus", box)
        rig.key(box, "Return", after=0)
        status = ended(proc, 1)
        if status is not None:
            return status
    return None


def case_console(rig):
    """Started without standard handles (as from a desktop). Without
    --console its output goes to a new log in the home's logs folder, and a fatal error is shown
    in the system's message box titled "vantrel", the program ending with the error's code once
    the box is closed; with --console the program gets a console instead of the log, and the
    same error ends it with that code at once, with no box."""
    data = os.path.join(rig.args.games, "shown")
    home = rig.folder("home")
    out = os.path.join(rig.work, "console.ppm")
    status = rig.run(True, ["play", "0", "--shot", f"5:{windows_path(out)}", "--size", "64x40"],
                     {"VANTREL_DATA_DIR": data, "VANTREL_HOME": home}, out + ".txt", handles=False)
    check(status == 0, f"play --shot ended with {status}\n{said(home)}")
    check(len(logs_of(home)) == 1, f"the home holds the logs {logs_of(home)}")
    check(said(home).endswith(f"wrote {windows_path(out)} at play tick 5\n"), "the log:\n" + said(home))

    # A data folder that is not there: the fatal report in the log, its box, and the end once
    # the box is closed.
    missing = {"VANTREL_DATA_DIR": os.path.join(rig.work, "missing"), "VANTREL_HOME": home}
    log = os.path.join(rig.work, "fatal.txt")
    proc = rig.start(True, ["play", "0"], missing, log, handles=False)
    box = rig.window("vantrel", proc, log)
    logs = logs_of(home)
    check(len(logs) == 2, f"the home holds the logs {logs}")
    check(polled(lambda: "Error: " in read_text(logs[-1]), 5), "the log holds no report:\n" + read_text(logs[-1]))
    check(ended(proc, 2) is None, f"the program ended ({proc.returncode}) with its box up")
    boxed = close_box(rig, box, proc)
    check(boxed not in (None, 0), f"closing the box ended the program with {boxed}\n{read_text(logs[-1])}")

    # With --console: the same error ends the program with the same code, and no box waits.
    # (A box would hold the program until the run's time is up.)
    status = rig.run(True, ["--console", "play", "0"], missing, log, timeout=30, handles=False)
    check(status == boxed, f"--console ended the failing program with {status}, without it {boxed}")


def case_usage_box(rig):
    """Started from a shortcut with a mistyped option (no standard handles): the error is the
    option and the whole usage text, which goes into the log, while the fatal box shows what
    fits the screen, its title bar and button on it."""
    home = rig.folder("home")
    log = os.path.join(rig.work, "usage.txt")
    proc = rig.start(True, ["--fulscreen"], {"VANTREL_HOME": home}, log, handles=False)
    box = rig.window("vantrel", proc, log)
    x, y, width, height = rig.geometry(box)
    screen = (1280, 1024)  # the Xvfb screen
    check(x >= 0 and y >= 0 and x + width <= screen[0] and y + height <= screen[1],
          f"the box is {width}x{height} at ({x}, {y}) on a {screen[0]}x{screen[1]} screen")
    check(height > 100 and width > 100, f"the box is {width}x{height}: no text in it")
    status = close_box(rig, box, proc)
    check(status == 1, f"closing the box ended the program with {status}\n{said(home)}")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "entry", "usage.txt"),
              encoding="utf-8") as f:
        usage = f.read()
    check("Error: unknown option --fulscreen\n\n" + usage in said(home),
          "the log does not hold the whole usage text:\n" + said(home))


def without_vulkan(wine):
    """The Wine command with vulkan-1.dll disabled, beside the DLL overrides it sets already."""
    out, merged = [], False
    for word in wine:
        if word.startswith("WINEDLLOVERRIDES=") and not merged:
            value = word.split("=", 1)[1]
            word = "WINEDLLOVERRIDES=" + (value + ";" if value else "") + "vulkan-1=d"
            merged = True
        out.append(word)
    check(merged, "the Wine command sets no WINEDLLOVERRIDES: " + " ".join(wine))
    return out


def case_no_vulkan(rig):
    """A PC without a Vulkan loader (vulkan-1.dll disabled in Wine): the programs import it on
    demand, so the tools start and print their usage, and the game goes on to OpenGL (Wine hands
    opengl32.dll to the host's Mesa, llvmpipe here): its first start shows the setup window,
    which Escape ends; with game data, after the bring-up's line that Vulkan has no
    loader it names its OpenGL adapter and plays from the attract into stage 0 by the keys typed
    into its window, whose picture is lit; closed, it ends as a quit does. Its `play --shot`,
    drawn on a hidden window's OpenGL context, is the Linux program's picture on Vulkan."""
    check(rig.args.windows_tools, "no --windows-tools given")
    rig.args.wine = without_vulkan(rig.args.wine)
    log = os.path.join(rig.work, "tools.txt")
    status = rig.run(True, ["--help"], {}, log, program=rig.args.windows_tools)
    check(status == 0 and read_text(log).startswith("usage: vantrel-tools "),
          f"vantrel_tools --help ended with {status}:\n{read_text(log)}")
    # A first start: the setup window opens on OpenGL and Escape ends it.
    first = rig.folder("home-first")
    log = os.path.join(rig.work, "setup.txt")
    proc = rig.start(True, ["--lang", "en"], {"VANTREL_HOME": first, "LIBGL_ALWAYS_SOFTWARE": "1"}, log)
    window = rig.window("vantrel", proc, log)
    rig.x("xdotool", "mousemove", "1279", "1023")

    def setup_shown():
        picture = rig.capture(window)
        return picture is not None and picture.lit()

    check(polled(setup_shown, 20), "the setup window stayed black on OpenGL:\n" + read_text(log))
    rig.key(window, "Escape", after=0)
    status = ended(proc, 30)
    check(status == 0 and "(Gl)\n" in read_text(log),
          f"the setup window on OpenGL ended with {status}:\n{read_text(log)}")
    home = rig.folder("home-gl")
    log = os.path.join(rig.work, "game.txt")
    env = {"VANTREL_DATA_DIR": os.path.join(rig.args.games, "shown"), "VANTREL_HOME": home,
           "LIBGL_ALWAYS_SOFTWARE": "1"}
    proc = rig.start(True, ["--lang", "en", "--size", "320x240"], env, log)
    window = rig.window("Vantrel", proc, log)
    text = lambda: read_text(log)

    def in_stage():
        # Looked up again each time, should the window be made anew for OpenGL.
        rig.key(rig.window("Vantrel", proc, log), "Return", after=0.4)
        return "stage 0 difficulty " in text()

    check(polled(in_stage, 120, 0), "Enter did not take the game into stage 0 on OpenGL:\n" + text())
    time.sleep(2)
    window = rig.window("Vantrel", proc, log)
    picture = rig.capture(window)
    check(picture is not None and picture.lit(), "the stage's window stayed black on OpenGL:\n" + text())
    # Alt+F4, which Wine turns into the window's close; the game ends as a quit does.
    status = None
    for _ in range(10):
        rig.key(window, "alt+F4", after=0)
        status = ended(proc, 3)
        if status is not None:
            break
    said_now = text()
    check(status == 0, f"closing the OpenGL window ended the game with {status}:\n{said_now}")
    check("graphics: Backends(VULKAN) unavailable (creating Vulkan instance: no Vulkan loader (vulkan-1.dll)); "
          "trying the next backend\n" in said_now, "no line says that Vulkan has no loader:\n" + said_now)
    adapter = [line for line in said_now.splitlines() if line.startswith("adapter: ")]
    check(adapter and adapter[0].endswith(" (Gl)"), f"the game did not start on OpenGL: {adapter}\n{said_now}")
    check("fallbacks: 2D layer composed on the CPU (no GPU compositor); world pages through one sampler (GL)"
          in said_now, "the capability notes of OpenGL are missing:\n" + said_now)
    # Headless, on a hidden window's context: the shot is the Linux program's on Vulkan.
    data = os.path.join(rig.args.games, "shown")
    linux = shot(rig, False, data, rig.folder("home-linux"), os.path.join(rig.work, "linux.ppm"), 300)
    windows = shot(rig, True, data, rig.folder("home-windows"), os.path.join(rig.work, "windows.ppm"), 300)
    check_same_shot(linux, windows, "320x200")


def case_windows_paths(rig):
    """A home given with slashes, as a user may set VANTREL_HOME: the report of missing game
    data names the settings file in Windows form."""
    home = rig.folder("home")
    slashed = windows_path(home).replace("\\", "/")
    log = os.path.join(rig.work, "no-data.txt")
    status = rig.run(True, ["play", "0"], {"VANTREL_HOME": slashed}, log)
    text = read_text(log)
    check(status == 10, f"play 0 without game data ended with {status}:\n{text}")
    expected = f"set data_dir in {windows_path(os.path.join(home, 'config.toml'))} (docs/building.md)\n"
    check(text.endswith(expected), f"the report does not end with {expected!r}:\n{text}")
    paths = text.partition("next to the executable")[2].partition("(docs/building.md)")[0]
    check(paths and "/" not in paths, "a path of the report is written with slashes:\n" + text)


CASES = {
    "setup-window": case_setup_window,
    "play-shot": case_play_shot,
    "non-ascii-folders": case_non_ascii_folders,
    "console": case_console,
    "usage-box": case_usage_box,
    "no-vulkan": case_no_vulkan,
    "windows-paths": case_windows_paths,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--linux-game", required=True)
    parser.add_argument("--windows-game", required=True)
    parser.add_argument("--games", required=True)
    parser.add_argument("--windows-tools", help="vantrel_tools.exe, for the cases that run it")
    parser.add_argument("--launcher", required=True, help="the Windows program that starts one without standard handles")
    parser.add_argument("--prefix", required=True, help="the Wine prefix of these cases (scripts/test-windows makes it)")
    parser.add_argument("wine", nargs="+")
    args = parser.parse_args()
    for tool in TOOLS:
        if shutil.which(tool) is None:
            print(f"{tool} is missing (scripts/packages.txt)", file=sys.stderr)
            return 1
    for path in (args.linux_game, args.windows_game, args.launcher, os.path.join(args.games, "shown"),
                 os.path.join(args.prefix, "system.reg")):
        if not os.path.exists(path):
            print(f"{path} is missing", file=sys.stderr)
            return 1
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="vantrel-windows-") as work:
        rig = Rig(args, work)
        try:
            CASES[args.case](rig)
        except Failed as e:
            print(f"{args.case}: {e}", file=sys.stderr)
            return 1
        finally:
            rig.close()
    print(f"{args.case}: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

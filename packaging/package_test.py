"""What the tests of the Debian package (test-deb) and of the Windows zip (test-zip) share: the
failure, the commands' runs, the lavapipe device the headless shots draw on and the check of a
shot against the Linux program's."""

import functools
import os
import shutil
import subprocess

print = functools.partial(print, flush=True)

# The headless shot both tests take of the synthetic game, as the Windows game tests take it.
SIZE = (320, 200)
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


class Failed(Exception):
    pass


def check(ok, message):
    if not ok:
        raise Failed(message)


def require(tools):
    missing = [t for t in tools if shutil.which(t) is None]
    check(not missing, "missing tools: " + ", ".join(missing) + " (scripts/setup installs them)")


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **kw)


def said(result):
    return f"(exit {result.returncode})\n{result.stdout}{result.stderr}"


def shot_argv(path):
    return ["play", "0", "--shot", f"300:{path}", "--size", f"{SIZE[0]}x{SIZE[1]}"]


def lavapipe():
    folder = "/usr/share/vulkan/icd.d"
    icd = next((os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.startswith("lvp_icd.")), None) \
        if os.path.isdir(folder) else None
    check(icd, "no lavapipe ICD file: install mesa-vulkan-drivers")
    return icd


def game_env(home, data):
    """A player's environment for the game: the home and data folders, lavapipe, no sound device.
    A sanitizer build's programs (CI packs its test builds) take their options as given."""
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "LC_ALL": "C.UTF-8", "VK_ICD_FILENAMES": lavapipe(),
           "SDL_AUDIODRIVER": "dummy", "VANTREL_HOME": os.path.join(home, "vantrel"), "VANTREL_DATA_DIR": data}
    return dict(env, **{k: v for k, v in os.environ.items() if k in SANITIZER_OPTIONS})


def reference_shot(game, data, work):
    """The Linux program's shot of the synthetic game in `data`, taken in a folder of its own."""
    home = os.path.join(work, "home-linux")
    os.makedirs(home)
    shot = os.path.join(home, "shot.ppm")
    r = run([game] + shot_argv(shot), env=game_env(home, data), cwd=home, timeout=300)
    check(r.returncode == 0, f"the Linux game's shot {said(r)}")
    with open(shot, "rb") as f:
        return f.read()


def check_shot(picture, reference, whose):
    head = f"P6\n{SIZE[0]} {SIZE[1]}\n255\n".encode()
    check(reference.startswith(head) and len(reference) == len(head) + 3 * SIZE[0] * SIZE[1],
          "the Linux program's shot is no whole PPM picture")
    check(len({reference[i:i + 3] for i in range(len(head), len(reference), 3)}) > 8, "the shot holds next to no colours")
    check(picture == reference, f"{whose} shot differs from the Linux program's ({len(picture)} and {len(reference)} bytes)")

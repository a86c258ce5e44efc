#!/usr/bin/env python3
"""The local run of `scripts/run`: the hub of a local build on the "dev" channel against loopback
fakes of the maker's services (testing/fakes/local_services.py), in private folders and a
private session bus with its own keyring, all of which end with the run.

With a display the hub simply runs there until it quits. Without one it runs under Xvfb and
WebKitWebDriver, walks the whole road on its own (testing/e2e/road.py), saving a screenshot at
each step, and ends; the hub then follows the sign-in address itself, as no browser is there to
do it.

Ctrl+C (or SIGTERM, SIGHUP) reaches this process alone: the hub, the services and the X server
run in sessions of their own. The first asks the hub to quit through its own quit flow (without
a display the run answers the close prompt with "Discard", as nothing of the run is kept); a
second ends the hub at once. Everything else ends after the hub.

    local_run.py --build DIR --version V [--work DIR] [-- hub arguments...]
"""

import argparse
import os
import pathlib
import signal
import subprocess
import sys
import traceback

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "testing" / "e2e"))
sys.path.insert(0, str(ROOT / "testing" / "fakes"))
from local_services import LocalServices  # noqa: E402
from road import Road  # noqa: E402
from webdriver import LIMIT, Driver, Environment, WebDriverError, die_with_parent, ended, wait_for  # noqa: E402

INTERRUPTED = 130  # the exit status of a walk or a start that Ctrl+C ended


def say(text):
    print(f"run: {text}", flush=True)


class Interrupted(Exception):
    """Ctrl+C, SIGTERM or SIGHUP while the run was under way."""


class Stops:
    """The run's signals: the first interrupts what the run is doing (raises Interrupted); the
    ones after it end the hub at once, through `end_hub` once the run has set it."""

    def __init__(self):
        self.count = 0
        self.end_hub = None
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, self.received)

    def received(self, *_):
        self.count += 1
        if self.count == 1:
            raise Interrupted()
        if self.end_hub is not None:
            self.end_hub()

    def settle(self):
        """From now on no signal interrupts the run any more (its clean-up must not stop half
        way); the hub still ends at once on the next one."""
        self.count = max(self.count, 1)


def kill(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


def run_on_display(hub, arguments, env, stops):
    """The hub on the user's display until it ends; answers its exit status."""
    process = subprocess.Popen([hub, *arguments], env=env, start_new_session=True, preexec_fn=die_with_parent)
    stops.end_hub = process.kill
    try:
        return process.wait()
    except Interrupted:
        stops.settle()
        say("the hub quits through its own quit flow (Ctrl+C again ends it at once)")
        process.terminate()
        return process.wait()


def quit_headless(driver, road, hub, stops):
    """After Ctrl+C during the walk: the hub's quit request, its close prompt answered with
    "Discard" when it comes, and the hub's end."""
    stops.settle()
    pid = driver.started(hub) if driver is not None else None
    if pid is None:
        return INTERRUPTED
    stops.end_hub = lambda: kill(pid, signal.SIGKILL)
    say("the hub quits through its own quit flow (Ctrl+C again ends it at once)")
    kill(pid, signal.SIGTERM)
    if road is not None:
        # The prompt (a dialog element that is always there) is open, and its Discard button
        # takes a click.
        prompt_open = ("const d = document.querySelector('[data-testid=close-prompt]');"
                       "const b = document.querySelector('[data-testid=close-prompt-discard]');"
                       "return !!d && d.open && !!b && !b.disabled;")

        def outcome():
            if ended(pid):
                return "ended"
            try:
                return "asks" if road.session.execute(prompt_open) else None
            except WebDriverError:  # the page is going with the hub
                return None

        def discard():
            """Clicks Discard; whether the click went (a dialog still opening can miss it)."""
            try:
                road.click("close-prompt-discard")
                return True
            except WebDriverError:
                return False
        try:
            if wait_for(outcome, "the hub to end or ask about unsaved work") == "asks":
                say("the hub asks about unsaved work; nothing of this run is kept, so the answer is Discard")
                wait_for(lambda: ended(pid) or discard(), "the close prompt to take the answer")
        except Exception as error:  # the page went with the hub, or never came
            say(f"the close prompt could not be answered: {error}")
    try:
        wait_for(lambda: ended(pid), "the hub to end")
    except TimeoutError:
        say(f"the hub did not end within {LIMIT:.0f} s; it is ended now")
        kill(pid, signal.SIGKILL)
    return INTERRUPTED


def walk_headless(hub, arguments, env, services, work, x11_input, stops):
    """The road, walked by WebDriver; answers the exit status."""
    shots = work / "screenshots"
    output = work / "run" / "hub-output.log"
    driver = session = road = None
    try:
        driver = Driver(env.env, str(output))
        session = driver.session(str(hub), ["--automation", *arguments])
        road = Road(session, env.env, str(shots), str(x11_input), services, say=lambda text: say(f"screenshot {text}"))
        road.walk()
        say(f"the road is walked; its screenshots are in {shots}")
        return 0
    except Interrupted:
        return quit_headless(driver, road, hub, stops)
    except Exception as error:  # the run says where it stopped, and leaves what it saw
        stops.settle()
        traceback.print_exc()
        say(f"the road stopped: {error}")
        if road is not None:
            try:
                say(f"the screen when it stopped: {road.shot_failure()}")
            except Exception:
                pass
        say(f"the hub's output is in {output}")
        return 1
    finally:
        stops.settle()
        if session is not None:
            session.close()
        if driver is not None:
            driver.close()


def main():
    stops = Stops()
    arguments = sys.argv[1:]
    hub_arguments = []
    if "--" in arguments:
        at = arguments.index("--")
        arguments, hub_arguments = arguments[:at], arguments[at + 1:]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the local build folder")
    parser.add_argument("--version", required=True, help="the hub's version")
    parser.add_argument("--work", help="the folder of the run's files, screenshots and keys (default: the build folder)")
    args = parser.parse_args(arguments)

    build = pathlib.Path(args.build).resolve()
    work = pathlib.Path(args.work).resolve() if args.work else build
    hub = build / "apps" / "hub" / "tessary"
    editor = build / "testing" / "editor-standin" / "tessary_editor_standin"
    x11_input = build / "testing" / "x11-input" / "tessary_x11_input"
    headless = not os.environ.get("DISPLAY")

    env = services = None
    try:
        env = Environment(home=work / "run" / "home", xvfb=headless)
        env.start_keyring()
        services = LocalServices(work / "run" / "services", editor=str(editor), version=args.version,
                                 keys=work / "keys", download_seconds=4 if headless else 10,
                                 hold_download=headless, follow_sign_in=headless).start()
        env.env.update(services.env)
        # The keys of the run, for a build that holds others (the local build holds these).
        env.env.update(services.key_env)
        say("the maker's services are loopback fakes: "
            f"download host and update feed at {services.secure.base}, "
            f"account site and backend, switches, the library, crash reports and web tools at {services.plain.base}")
        say(f"the hub's log: {env.env['XDG_STATE_HOME']}/com.korvane.hub/tessary.log")
        if headless:
            say(f"no display, so the hub runs under Xvfb on {env.env['DISPLAY']} and walks the road by itself")
            return walk_headless(hub, hub_arguments, env, services, work, x11_input, stops)
        say("sign in with any account: the local account site signs everyone in as Ann Example")
        return run_on_display(str(hub), hub_arguments, env.env, stops)
    except Interrupted:
        return INTERRUPTED
    finally:
        stops.settle()
        if services is not None:
            services.stop()
        if env is not None:
            env.close()


if __name__ == "__main__":
    sys.exit(main())

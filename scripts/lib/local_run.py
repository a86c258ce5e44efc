#!/usr/bin/env python3
"""The local run of `scripts/run`: the hub of a local build on the "dev" channel against loopback
fakes of the maker's services (testing/fakes/local_services.py), in private folders and a
private session bus with its own keyring, all of which end with the run.

With a display the hub simply runs there until it quits (Ctrl+C asks it to, through its own quit
flow). Without one it runs under Xvfb and WebKitWebDriver, walks the whole road on its own
(testing/e2e/road.py), saving a screenshot at each step, and ends; the hub then follows the
sign-in address itself, as no browser is there to do it.

    local_run.py --build DIR --version V [hub arguments...]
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
from webdriver import Driver, Environment, die_with_parent  # noqa: E402


def say(text):
    print(f"run: {text}", flush=True)


def run_on_display(hub, arguments, env):
    """The hub on the user's display until it ends; SIGINT and SIGTERM become its quit request."""
    process = subprocess.Popen([hub, *arguments], env=env, start_new_session=True, preexec_fn=die_with_parent)

    def quit_hub(*_):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
    signal.signal(signal.SIGINT, quit_hub)
    signal.signal(signal.SIGTERM, quit_hub)
    return process.wait()


def walk_headless(hub, arguments, env, services, build, x11_input):
    """The road, walked by WebDriver; answers the exit status."""
    shots = build / "screenshots"
    driver = session = None
    road = None
    try:
        driver = Driver(env.env, str(build / "run" / "hub-output.log"))
        session = driver.session(str(hub), ["--automation", *arguments])
        road = Road(session, env.env, str(shots), str(x11_input), services, say=lambda text: say(f"screenshot {text}"))
        road.walk()
        say(f"the road is walked; its screenshots are in {shots}")
        return 0
    except Exception as error:  # the run says where it stopped, and leaves what it saw
        traceback.print_exc()
        say(f"the road stopped: {error}")
        if road is not None:
            try:
                say(f"the screen when it stopped: {road.shot_failure()}")
            except Exception:
                pass
        say(f"the hub's output is in {build / 'run' / 'hub-output.log'}")
        return 1
    finally:
        if session is not None:
            session.close()
        if driver is not None:
            driver.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the local build folder")
    parser.add_argument("--version", required=True, help="the hub's version")
    parser.add_argument("arguments", nargs=argparse.REMAINDER, help="the hub's arguments")
    args = parser.parse_args()

    build = pathlib.Path(args.build).resolve()
    hub = build / "apps" / "hub" / "tessary"
    editor = build / "testing" / "editor-standin" / "tessary_editor_standin"
    x11_input = build / "testing" / "x11-input" / "tessary_x11_input"
    headless = not os.environ.get("DISPLAY")

    env = Environment(home=build / "run" / "home", xvfb=headless)
    services = None
    try:
        env.start_keyring()
        services = LocalServices(build / "run" / "services", editor=str(editor), version=args.version,
                                 keys=build / "keys", download_seconds=4 if headless else 10,
                                 hold_download=headless, follow_sign_in=headless).start()
        env.env.update(services.env)
        say("the maker's services are loopback fakes: "
            f"download host and update feed at {services.secure.base}, "
            f"account site and backend, switches, the library, crash reports and web tools at {services.plain.base}")
        say(f"the hub's log: {env.env['XDG_STATE_HOME']}/com.korvane.hub/tessary.log")
        if headless:
            say(f"no display, so the hub runs under Xvfb on {env.env['DISPLAY']} and walks the road by itself")
            return walk_headless(hub, args.arguments, env, services, build, x11_input)
        say("sign in with any account: the local account site signs everyone in as Ann Example")
        return run_on_display(str(hub), args.arguments, env.env)
    finally:
        if services is not None:
            services.stop()
        env.close()


if __name__ == "__main__":
    sys.exit(main())

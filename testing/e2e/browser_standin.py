#!/usr/bin/env python3
"""A stand-in for the desktop's web browser, registered as the default handler of http and
https addresses in a test's private XDG folders: it follows the address it is given, redirects
included, as a browser would, and appends {"url", "status", "page"} as one JSON line to the
file named by TESSARY_BROWSER_LOG."""

import json
import os
import sys
import urllib.error
import urllib.request


def main():
    url = sys.argv[1]
    try:
        with urllib.request.urlopen(url, timeout=60) as answer:
            record = {"url": url, "status": answer.status, "page": answer.read().decode("utf-8", "replace")}
    except urllib.error.HTTPError as error:
        record = {"url": url, "status": error.code, "page": error.read().decode("utf-8", "replace")}
    except OSError as error:
        record = {"url": url, "status": 0, "page": str(error)}
    with open(os.environ["TESSARY_BROWSER_LOG"], "a") as log:
        log.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    main()

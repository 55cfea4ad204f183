#!/usr/bin/env python3
"""The system's web browser as the sign-in tests see it: registered in the
test HOME as the handler of http and https addresses, it is what GIO starts
when the app opens the authorisation URL. It writes down the URL it was
given, asks the address (the authorisation stand-in answers with a redirect
to the app's loopback listener), follows the redirect like a browser and
writes down the page it got and its HOME. The report goes to CORVALEN_TEST_BROWSER_REPORT
as one JSON object per line."""

import json
import os
import sys
import urllib.error
import urllib.request


def main():
    url = sys.argv[1] if len(sys.argv) > 1 else ""
    # HOME says whose session started it (the demo hands over the user's).
    report = {"url": url, "home": os.environ.get("HOME", "")}
    try:
        with urllib.request.urlopen(url, timeout=30) as response:
            report["landed"] = response.geturl()
            report["status"] = response.status
            report["page"] = response.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        report["status"] = error.code
        report["page"] = error.read().decode("utf-8", "replace")
    except Exception as error:  # the report says what went wrong
        report["failure"] = repr(error)
    with open(os.environ["CORVALEN_TEST_BROWSER_REPORT"], "a") as file:
        file.write(json.dumps(report, ensure_ascii=False) + "\n")


main()

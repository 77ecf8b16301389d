"""The end-to-end scripts' checks: one "ok:" or "FAIL:" line each, the failures kept for the
exit status."""

failures = []


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition

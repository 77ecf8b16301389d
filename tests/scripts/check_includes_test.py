#!/usr/bin/python3
"""The include checker over small trees made for each case: what it reports and its exit code."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes")

RULES = """\
# a comment line
base:
native/shared/rules: base
<gtkmm>:
packages/ui_kit: <gtkmm>
client/src/core/low: base
client/src/core/high: client/src/core/low
client/src/features/a: client/src/core/high native/shared/rules
client/src/features/b: client/src/features/a
client/app: client/src/features/b packages/ui_kit
client: client/app
features: client/src/features
kind domain:
kind data: domain
kind application: data
kind presentation: application <gtkmm> packages/ui_kit
kind route: presentation
presentation = client/src/features/a/widgets
test support: tests
"""

# A tree that keeps the rules: every kind of include they allow.
CLEAN = {
    "client/main.cpp": ['#include "client/app/app.h"', "#include <gtkmm/main.h>"],
    "client/app/app.h": ['#include "client/src/features/b/route/page.h"',
                         '#include "packages/ui_kit/kit.h"'],
    "client/src/core/low/low.h": ['#include "base/json.h"', "#include <glib.h>",
                                  '#include "beside.h"'],
    "client/src/core/high/high.h": ['#include "client/src/core/low/low.h"'],
    "client/src/core/high/high_test.cpp": ['#include "client/src/core/low/testing/fake.h"',
                                           '#include "tests/fakes/service.h"'],
    "client/src/core/low/testing/fake.h": ['#include "client/src/core/low/low.h"'],
    "client/src/features/a/data/record.h": ['#include "client/src/features/a/domain/rule.h"',
                                            '#include "client/src/core/high/high.h"'],
    "client/src/features/a/domain/rule.h": ['#include "native/shared/rules/rules.h"'],
    "native/shared/rules/rules.h": ['#include "base/json.h"', '#include "beside.h"'],
    # A native folder without a line is not the client's business.
    "native/shared/model/model.h": ['#include "native/shared/rules/rules.h"',
                                    '#include "native/linux/daemon/state.h"'],
    "client/src/features/a/widgets/list.h": ["#include <gtkmm/box.h>"],
    "client/src/features/b/application/controller.h": [
        '#include "client/src/features/a/data/record.h"'],
    "client/src/features/b/presentation/view.h": [
        '#include "client/src/features/b/application/controller.h"', "#include <gtkmm/label.h>"],
    "client/src/features/b/route/page.h": ['#include "client/src/features/b/presentation/view.h"',
                                           '#include "packages/ui_kit/kit.h"'],
}

CASES = [
    # name, files added to (or replacing in) the clean tree, rules, exit code, report lines
    ("a clean tree passes", {}, RULES, 0, []),
    ("a planted back edge", {
        "client/src/core/low/low.h": ['#include "base/json.h"',
                                      '#include "client/src/features/a/data/record.h"'],
    }, RULES, 1, [
        "client/src/core/low/low.h:2: client/src/core/low may not include client/src/features/a",
        "cycle: client/src/core/high -> client/src/core/low -> client/src/features/a -> "
        "client/src/core/high",
    ]),
    ("a planted two-folder cycle", {
        "client/src/features/a/data/back.h": [
            '#include "client/src/features/b/application/controller.h"'],
    }, RULES, 1, [
        "client/src/features/a/data/back.h:1: client/src/features/a may not include "
        "client/src/features/b",
        "cycle: client/src/features/a -> client/src/features/b -> client/src/features/a",
    ]),
    ("a two-folder cycle the rules allow is still a cycle", {
        "client/src/core/low/up.h": ['#include "client/src/core/high/high.h"'],
    }, RULES.replace("low: base", "low: base client/src/core/high"), 1, [
        "client/include_rules.txt: the rules go round: client/src/core/high -> "
        "client/src/core/low -> client/src/core/high",
        "cycle: client/src/core/high -> client/src/core/low -> client/src/core/high",
    ]),
    ("data may not include its own application", {
        "client/src/features/b/data/cache.h": [
            '#include "client/src/features/b/application/controller.h"'],
    }, RULES, 1, [
        "client/src/features/b/data/cache.h:1: client/src/features/b/data may not include "
        "client/src/features/b/application",
    ]),
    ("domain may not include its own presentation", {
        "client/src/features/b/domain/rule.h": [
            '#include "client/src/features/b/presentation/view.h"'],
    }, RULES, 1, [
        "client/src/features/b/domain/rule.h:1: client/src/features/b/domain may not include "
        "client/src/features/b/presentation",
    ]),
    ("data may not include a lower feature's folder of presentation code", {
        "client/src/features/b/data/shown.h": ['#include "client/src/features/a/widgets/list.h"'],
    }, RULES, 1, [
        "client/src/features/b/data/shown.h:1: client/src/features/b/data may not include "
        "client/src/features/a/widgets",
    ]),
    ("GTK and the kit only in presentation and route", {
        "client/src/features/b/application/gtk.h": ["#include <gtkmm/widget.h>",
                                                    '#include "packages/ui_kit/kit.h"'],
        "client/src/core/high/kit.h": ['#include "packages/ui_kit/kit.h"'],
    }, RULES, 1, [
        "client/src/core/high/kit.h:1: client/src/core/high may not include packages/ui_kit",
        "client/src/features/b/application/gtk.h:1: client/src/features/b may not include <gtkmm>",
        "client/src/features/b/application/gtk.h:2: client/src/features/b may not include "
        "packages/ui_kit",
    ]),
    ("only tests include test support", {
        "client/src/core/high/uses_fake.h": ['#include "client/src/core/low/testing/fake.h"'],
        "client/src/core/high/uses_tests.h": ['#include "tests/fakes/service.h"'],
    }, RULES, 1, [
        "client/src/core/high/uses_fake.h:1: client/src/core/high may not include "
        "client/src/core/low/testing (test support)",
        "client/src/core/high/uses_tests.h:1: client/src/core/high may not include tests",
    ]),
    ("a test keeps its folder's direction", {
        "client/src/core/low/low_test.cpp": ['#include "client/src/core/high/high.h"'],
    }, RULES, 1, [
        "client/src/core/low/low_test.cpp:1: client/src/core/low may not include "
        "client/src/core/high",
        "cycle: client/src/core/high -> client/src/core/low -> client/src/core/high",
    ]),
    ("a shared native room includes only base", {
        "native/shared/rules/more.h": ['#include "native/shared/model/model.h"',
                                       '#include "client/src/core/low/low.h"'],
    }, RULES, 1, [
        "native/shared/rules/more.h:1: native/shared/rules may not include native",
        "native/shared/rules/more.h:2: native/shared/rules may not include client/src/core/low",
    ]),
    ("the client reaches the shared native room, never the daemon's model", {
        "client/src/features/a/domain/model.h": ['#include "native/shared/model/model.h"'],
        "client/src/core/high/rules.h": ['#include "native/shared/rules/rules.h"'],
    }, RULES, 1, [
        "client/src/features/a/domain/model.h:1: client/src/features/a may not include native",
        "client/src/core/high/rules.h:1: client/src/core/high may not include "
        "native/shared/rules",
    ]),
    ("a folder without a line is reported", {
        "client/src/features/c/data/new.h": ['#include "base/json.h"'],
        "client/src/features/b/application/uses_c.h": [
            '#include "client/src/features/c/data/new.h"'],
    }, RULES, 1, [
        "client/src/features/b/application/uses_c.h:1: client/src/features/b may not include "
        "client/src/features/c/data",
        "client/src/features/c/data/new.h:1: client/src/features/c/data has no line in "
        "client/include_rules.txt",
    ]),
]


def make_tree(root, files, rules):
    tree = dict(CLEAN)
    tree.update(files)
    for path, lines in tree.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))
    with open(os.path.join(root, "client", "include_rules.txt"), "w", encoding="utf-8") as f:
        f.write(rules)


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, rules, code, report in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, files, rules)
                run = subprocess.run([CHECKER, root], capture_output=True, text=True)
                self.assertEqual(run.stderr, "")
                self.assertEqual(sorted(run.stdout.splitlines()), sorted(report))
                self.assertEqual(run.returncode, code)

    def test_unusable_rules_stop_the_check(self):
        broken = {
            "a line without a colon": RULES + "client/src/core/low base\n",
            "a folder named but without a line": RULES.replace("client: client/app",
                                                               "client: client/ap"),
            "two lines for one folder": RULES + "client/src/core/low: base\n",
        }
        for name, rules in broken.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {}, rules)
                run = subprocess.run([CHECKER, root], capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertIn("include_rules.txt", run.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""README.md read against the tree: "What it does not do" names only limits of the system (no
screen the client has, no note of work still to come), the folders of its layout exist, every
variable it names is read by something in the tree, and every script it names is there.

Usage: readme_test.py [SOURCE_DIR]
"""

import os
import re
import subprocess
import sys
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def readme():
    with open(os.path.join(SOURCE, "README.md")) as f:
        return f.read()


def section(text, title):
    """The body of the "## title" section."""
    match = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    return match.group(1) if match else None


def bullets(body):
    """The section's list items, each joined onto one line."""
    items = []
    for line in body.splitlines():
        if line.startswith("- "):
            items.append(line[2:].strip())
        elif line.startswith("  ") and items:
            items[-1] += " " + line.strip()
    return items


def client_screens():
    """The words that name the client's screens: its routes, as the router lists them."""
    with open(os.path.join(SOURCE, "client", "app", "router", "app_router.cpp")) as f:
        paths = re.findall(r'\{"(/[a-z/-]*)", "[a-z-]+", -?\d+, "[a-z-]*"\}', f.read())
    words = set()
    for path in paths:
        words.update(part for part in path.split("/") if part and part != "auth-loading")
    return words


class ReadmeTest(unittest.TestCase):
    def test_what_it_does_not_do_lists_only_limits(self):
        body = section(readme(), "What it does not do")
        self.assertIsNotNone(body, "README has its section \"What it does not do\"")
        items = bullets(body)
        self.assertTrue(items)
        screens = client_screens()
        self.assertTrue({"home", "account", "settings", "diagnostics"} <= screens, screens)
        for item in items:
            with self.subTest(item=item):
                named = [s for s in screens if re.search(r"\b" + s + r"\b", item, re.I)]
                self.assertEqual(named, [], "a screen the client has is listed as missing")
                self.assertNotRegex(item, r"\byet\b", "a note of work to come, not a limit")

    def test_layout_folders_exist(self):
        body = section(readme(), "Layout")
        block = re.search(r"```\n(.*?)```", body, re.S).group(1)
        folders = re.findall(r"^(\S+/)", block, re.M)
        self.assertGreater(len(folders), 10, folders)
        for folder in folders:
            with self.subTest(folder=folder):
                self.assertTrue(os.path.isdir(os.path.join(SOURCE, folder)))

    def test_every_variable_named_is_read_in_the_tree(self):
        names = sorted(set(re.findall(r"\bVANTORELL_[A-Z0-9_]*[A-Z0-9]\b", readme())))
        self.assertGreater(len(names), 10, names)
        for name in names:
            with self.subTest(variable=name):
                found = subprocess.run(
                    ["grep", "-rqF", "--exclude=README.md", "--exclude-dir=.git",
                     "--exclude-dir=build", name, "."], cwd=SOURCE)
                self.assertEqual(found.returncode, 0, f"nothing in the tree reads {name}")

    def test_every_script_named_is_there(self):
        scripts = sorted(set(re.findall(r"\bscripts/[a-z_-]+(?:/[a-z_.-]+)?", readme())))
        self.assertTrue(scripts)
        for script in scripts:
            with self.subTest(script=script):
                self.assertTrue(os.path.exists(os.path.join(SOURCE, script)))


if __name__ == "__main__":
    unittest.main()

"""The README's layout says what the tree holds: the folders under routines/
it names as holding a README.md hold one (and no other folder there does
without being named), and the line on tools/ names every file there."""

import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def layout():
    with open(os.path.join(ROOT, 'README.md')) as fh:
        text = fh.read()
    section = text[text.index('\n## Layout\n'):]
    nxt = section.find('\n## ', 1)
    return section if nxt < 0 else section[:nxt]


def item(section, head):
    """The text of the layout's list item that starts with `head`, its
    continuation lines joined."""
    m = re.search(r'^- ' + re.escape(head) + r'(.*?)(?=^- |^$)', section, re.M | re.S)
    assert m, head
    return ' '.join(m.group(1).split())


class ReadmeLayoutTest(unittest.TestCase):
    def test_the_folders_said_to_hold_notes_hold_them(self):
        text = item(layout(), '`routines/<subsystem>/`')
        m = re.search(r'notes on the design of (.*?) in the `README.md` of their folders', text)
        self.assertIsNotNone(m, text)
        named = set(re.findall(r'`([a-z_]+)`', m.group(1)))
        routines = os.path.join(ROOT, 'routines')
        holding = {d for d in os.listdir(routines) if os.path.isfile(os.path.join(routines, d, 'README.md'))}
        self.assertEqual(named, holding)

    def test_the_tools_line_names_every_file_of_tools(self):
        text = item(layout(), '`tools/`')
        for name in sorted(os.listdir(os.path.join(ROOT, 'tools'))):
            if not name.startswith('.') and name != '__pycache__':
                self.assertIn('`%s`' % name, text, name)


if __name__ == '__main__':
    unittest.main()

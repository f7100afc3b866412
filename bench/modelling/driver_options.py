# The driver's keyword arguments given on a bench script's command line as
# NAME=VALUE: values are Python literals (1, 0.5, 'slow', None, [1, 2]) or
# else taken as strings.
import ast


def option_value(text):
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return text


def driver_options(parser, texts):
    """{name: value} of the NAME=VALUE texts; a text without "=" or a name
    is a usage error of `parser`."""
    options = {}
    for o in texts:
        name, sep, value = o.partition('=')
        if not sep or not name.strip():
            parser.error('--option takes NAME=VALUE, not %r' % o)
        options[name.strip()] = option_value(value.strip())
    return options

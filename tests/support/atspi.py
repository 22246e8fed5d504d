#!/usr/bin/python3
"""Drives a program over the accessibility bus (AT-SPI) for journey tests.

Run it in the program's session (DesktopSession::Run gives it DISPLAY and
DBUS_SESSION_BUS_ADDRESS). Objects are found by their accessible
description, which the toolkit sets to the element's ID ("@ID_Btn_Login").
Each command waits up to --timeout seconds for the object to appear and
prints one JSON document; the exit code is 0 on success, 1 when the object
never appeared, 2 when the action failed.

  atspi.py dump APP_NAME                     the whole accessible tree
  atspi.py find APP_NAME DESCRIPTION         {"name": ...} of the object
  atspi.py press APP_NAME DESCRIPTION        does its press action
  atspi.py type APP_NAME DESCRIPTION TEXT    sets an editable text's contents
  atspi.py names-under APP_NAME DESCRIPTION  names of its descendants
  atspi.py press-in APP_NAME DESCRIPTION ITEM_TEXT BUTTON_NAME
                                             presses the button named BUTTON_NAME
                                             of the item (under DESCRIPTION) that
                                             shows ITEM_TEXT
  atspi.py press-name APP_NAME NAME          presses the first pressable object
                                             named NAME (web page buttons have no
                                             element ID)
  atspi.py focus-name APP_NAME NAME          gives the keyboard focus to the first
                                             object named NAME that takes it (a web
                                             page's button offers no press action:
                                             focus it, then press Space)
"""

import argparse
import json
import sys
import time

import pyatspi

MAX_DEPTH = 40


def states_of(obj):
    try:
        states = obj.getState().getStates()
    except Exception:  # the object went away while we looked
        return []
    return sorted(pyatspi.stateToString(s) for s in states)


def role_of(obj):
    try:
        return obj.getRoleName()
    except Exception:
        return ""


def children_of(obj):
    try:
        return [obj.getChildAtIndex(i) for i in range(obj.childCount)]
    except Exception:
        return []


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children_of(desktop):
        if app is not None and app.name == name:
            return app
    return None


def walk(obj, depth=0):
    if obj is None or depth > MAX_DEPTH:
        return
    yield obj
    for child in children_of(obj):
        yield from walk(child, depth + 1)


def has_interface(obj, query):
    try:
        query(obj)
        return True
    except Exception:
        return False


def find_object(app_name, description, wanted=None):
    app = find_app(app_name)
    if app is None:
        return None
    for obj in walk(app):
        try:
            if obj.description != description:
                continue
        except Exception:
            continue
        if wanted is None or wanted(obj):
            return obj
    return None


def wait_for(timeout, lookup):
    deadline = time.monotonic() + timeout
    while True:
        found = lookup()
        if found is not None:
            return found
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.2)


def describe(obj):
    return {
        "role": role_of(obj),
        "name": obj.name,
        "description": obj.description,
        "states": states_of(obj),
    }


def tree(obj, depth=0):
    node = describe(obj)
    if depth < MAX_DEPTH:
        node["children"] = [tree(c, depth + 1) for c in children_of(obj) if c is not None]
    return node


def emit(document, code=0):
    print(json.dumps(document, ensure_ascii=False))
    sys.stdout.flush()
    return code


def not_found(args):
    return emit({"error": "not found", "app": args.app,
                 "description": getattr(args, "description", None)}, 1)


def pressable(obj):
    try:
        return press_action_index(obj)[1] >= 0
    except Exception:
        return False


def parent_of(obj):
    try:
        return obj.parent
    except Exception:
        return None


def button_in_item(view, item_text, button_name):
    """The first pressable object named button_name under view whose nearest
    enclosing item (an ancestor below view) shows item_text."""
    for obj in walk(view):
        if obj is view or obj.name != button_name or not pressable(obj):
            continue
        ancestor = parent_of(obj)
        while ancestor is not None and ancestor != view:
            if any(item_text in (o.name or "") for o in walk(ancestor)):
                return obj
            ancestor = parent_of(ancestor)
    return None


def press_action_index(obj):
    action = obj.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "activate"):
            return action, i
    return action, -1


def main():
    parser = argparse.ArgumentParser(description="Drive a program over AT-SPI.")
    parser.add_argument("--timeout", type=float, default=10.0)
    commands = parser.add_subparsers(dest="command", required=True)
    dump = commands.add_parser("dump")
    dump.add_argument("app")
    for name in ("find", "press", "names-under"):
        command = commands.add_parser(name)
        command.add_argument("app")
        command.add_argument("description")
    for name in ("press-name", "focus-name"):
        by_name = commands.add_parser(name)
        by_name.add_argument("app")
        by_name.add_argument("name")
    press_in = commands.add_parser("press-in")
    press_in.add_argument("app")
    press_in.add_argument("description")
    press_in.add_argument("item_text")
    press_in.add_argument("button_name")
    typing = commands.add_parser("type")
    typing.add_argument("app")
    typing.add_argument("description")
    typing.add_argument("text")
    args = parser.parse_args()

    if args.command == "dump":
        app = wait_for(args.timeout, lambda: find_app(args.app))
        if app is None:
            return not_found(args)
        return emit(tree(app))

    if args.command == "focus-name":
        def focusable_named():
            app = find_app(args.app)
            if app is None:
                return None
            for obj in walk(app):
                try:
                    if obj.name != args.name:
                        continue
                    action = obj.queryAction()
                    for i in range(action.nActions):
                        if action.getName(i).lower() == "setfocus":
                            return obj, action, i
                except Exception:
                    continue
            return None
        found = wait_for(args.timeout, focusable_named)
        if found is None:
            return emit({"error": "not found", "name": args.name}, 1)
        obj, action, index = found
        if not action.doAction(index):
            return emit({"error": "focus not taken", **describe(obj)}, 2)
        return emit({"focused": obj.name})

    if args.command == "press-name":
        def pressable_named():
            app = find_app(args.app)
            if app is None:
                return None
            for obj in walk(app):
                try:
                    if obj.name == args.name and pressable(obj):
                        return obj
                except Exception:
                    continue
            return None
        button = wait_for(args.timeout, pressable_named)
        if button is None:
            return emit({"error": "not found", "name": args.name}, 1)
        # Read before pressing: a press may end the application.
        said = {"pressed": button.name}
        action, index = press_action_index(button)
        if index < 0 or not action.doAction(index):
            return emit({"error": "no press action", **describe(button)}, 2)
        return emit(said)

    wanted = None
    if args.command == "press":
        wanted = pressable
    elif args.command == "type":
        wanted = lambda o: has_interface(o, lambda x: x.queryEditableText())
    obj = wait_for(args.timeout, lambda: find_object(args.app, args.description, wanted))
    if obj is None:
        return not_found(args)

    if args.command == "find":
        return emit(describe(obj))
    if args.command == "press-in":
        button = wait_for(args.timeout,
                          lambda: button_in_item(obj, args.item_text, args.button_name))
        if button is None:
            return emit({"error": "no such button in the item", "item": args.item_text}, 1)
        said = {"pressed": button.name, "item": args.item_text}
        action, index = press_action_index(button)
        if index < 0 or not action.doAction(index):
            return emit({"error": "no press action", **describe(button)}, 2)
        return emit(said)
    if args.command == "names-under":
        names = [o.name for o in walk(obj) if o is not obj and o.name]
        return emit({"names": names})
    if args.command == "press":
        said = {"pressed": obj.name, "description": obj.description}
        action, index = press_action_index(obj)
        if index < 0 or not action.doAction(index):
            return emit({"error": "no press action", **describe(obj)}, 2)
        return emit(said)
    if args.command == "type":
        if not obj.queryEditableText().setTextContents(args.text):
            return emit({"error": "text not taken", **describe(obj)}, 2)
        return emit({"typed": args.text, "description": obj.description})
    return 2



# --- further commands -------------------------------------------------------
#
#   atspi.py item-names APP_NAME DESCRIPTION NAME
#                    names under the item of the list DESCRIPTION that holds
#                    the object named NAME: a figure's value and unit beside
#                    its label, a node's latency beside its name
#   atspi.py extents-in APP_NAME DESCRIPTION NAME
#                    screen rectangle {"x","y","width","height"} of the showing
#                    object named NAME under DESCRIPTION, for a real click on
#                    an item that offers no press action of its own

EXTRA_COMMANDS = ("item-names", "extents-in")


def named_under(view, name, showing_only=False):
    for obj in walk(view):
        if obj is view:
            continue
        try:
            if obj.name != name:
                continue
        except Exception:
            continue
        if showing_only and "showing" not in states_of(obj):
            continue
        return obj
    return None


def named_descendants(obj):
    names = []
    for o in walk(obj):
        try:
            if o.name:
                names.append(o.name)
        except Exception:
            continue
    return names


def item_holding(view, obj):
    """The item around obj: below the outermost container (under view) in
    which more than one child holds names, the child on the way to obj.
    A row's columns are such children too, so the outermost one counts."""
    chain = [obj]
    ancestor = parent_of(obj)
    while ancestor is not None and ancestor != view:
        chain.append(ancestor)
        ancestor = parent_of(ancestor)
    if ancestor is None:
        return None
    chain.reverse()  # from below the view down to obj
    for at, container in enumerate(chain[:-1]):
        holding = [c for c in children_of(container) if c is not None and named_descendants(c)]
        if len(holding) > 1:
            return chain[at + 1]
    return None


def extra_main():
    parser = argparse.ArgumentParser(description="Drive a program over AT-SPI.")
    parser.add_argument("--timeout", type=float, default=10.0)
    commands = parser.add_subparsers(dest="command", required=True)
    for name in EXTRA_COMMANDS:
        command = commands.add_parser(name)
        command.add_argument("app")
        command.add_argument("description")
        command.add_argument("name")
    args = parser.parse_args()

    view = wait_for(args.timeout, lambda: find_object(args.app, args.description))
    if view is None:
        return not_found(args)
    if args.command == "item-names":
        def item():
            obj = named_under(view, args.name)
            return None if obj is None else item_holding(view, obj)
        found = wait_for(args.timeout, item)
        if found is None:
            return emit({"error": "no item shows the name", "name": args.name}, 1)
        return emit({"names": named_descendants(found)})
    found = wait_for(args.timeout, lambda: named_under(view, args.name, showing_only=True))
    if found is None:
        return emit({"error": "nothing showing has the name", "name": args.name}, 1)
    try:
        x, y, width, height = found.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception as error:
        return emit({"error": "no extents: %s" % error, **describe(found)}, 2)
    return emit({"x": x, "y": y, "width": width, "height": height})


def wants_extra_command(argv):
    """The first word that is no option (nor --timeout's value) names the command."""
    at = 0
    while at < len(argv):
        if argv[at] == "--timeout":
            at += 2
            continue
        if argv[at].startswith("--timeout="):
            at += 1
            continue
        return argv[at] in EXTRA_COMMANDS
    return False


if __name__ == "__main__":
    sys.exit(extra_main() if wants_extra_command(sys.argv[1:]) else main())

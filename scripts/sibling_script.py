"""Loads a script of this folder whose file name is no module name (such as
make-fixtures-fmt2.py), or a file given relative to this folder, as a module:
the fixture writers share their writers this way."""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def load(file):
    name = os.path.splitext(os.path.basename(file))[0].replace("-", "_")
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module

"""The example notebooks run headless, cell by cell, against a simulated server."""

import glob
import os
import tempfile
import unittest

from running_server import RunningServer, numpy_missing

try:
    import nbclient
    import nbformat
    from jupyter_client.kernelspec import KernelSpecManager
except ImportError as e:
    nbclient = None
    missing = f"{e.name} cannot be imported (Debian: python3-nbclient, python3-ipykernel)"

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = sorted(glob.glob(os.path.join(HERE, "..", "examples", "*.ipynb")))


class NotebookTest(unittest.TestCase):
    def setUp(self):
        if numpy_missing():
            self.skipTest("the notebooks run once, in the run with numpy")
        if nbclient is None:
            self.skipTest(missing)
        if "python3" not in KernelSpecManager().find_kernel_specs():
            self.skipTest("no python3 kernel (Debian: python3-ipykernel)")

    def test_the_examples_run_against_a_simulated_server(self):
        self.assertTrue(EXAMPLES, "no example notebook found")
        running = RunningServer()
        saved = {k: os.environ.get(k) for k in ("QUOLVAR_URL", "PYTHONPATH")}
        os.environ["QUOLVAR_URL"] = running.url
        os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.join(HERE, ".."), saved["PYTHONPATH"]]))
        try:
            for path in EXAMPLES:
                with self.subTest(notebook=os.path.basename(path)):
                    notebook = nbformat.read(path, as_version=4)
                    client = nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3",
                                                     resources={"metadata": {"path": tempfile.gettempdir()}})
                    client.execute()  # raises CellExecutionError naming the failing cell
                    outputs = [o for c in notebook.cells if c.cell_type == "code" for o in c.get("outputs", [])]
                    self.assertFalse([o for o in outputs if o.get("output_type") == "error"])
        finally:
            for key, value in saved.items():
                if value is None:
                    os.environ.pop(key, None)
                else:
                    os.environ[key] = value
            running.remove()


if __name__ == "__main__":
    unittest.main()

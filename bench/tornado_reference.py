#!/usr/bin/python3
# The reference for the RPC benchmarks: a minimal Tornado app that answers POST /<name> with
# json.dumps of the object read once from <name>.json in the given folder, as a Python server
# would answer the same call.
# Usage: tornado_reference.py PORT FOLDER
import json
import os
import sys

import tornado.ioloop
import tornado.web


class Reply(tornado.web.RequestHandler):
    def initialize(self, objects):
        self.objects = objects

    def post(self, name):
        self.set_header("Content-Type", "application/json")
        self.write(json.dumps(self.objects[name]))


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    objects = {}
    for file in os.listdir(folder):
        if file.endswith(".json"):
            with open(os.path.join(folder, file)) as f:
                objects[file[:-5]] = json.load(f)
    app = tornado.web.Application([(r"/(\w+)", Reply, {"objects": objects})])
    app.listen(port, address="127.0.0.1")
    tornado.ioloop.IOLoop.current().start()


if __name__ == "__main__":
    main()

// Restoring a configuration document over a scripted library: placing each instrument (make
// room, fall back), checking the whole document before anything changes, the answers of
// loadFromString, and which files getDict and load may read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "discovery_fakes.hpp"
#include "webapp/db/config_document.hpp"

namespace qv::db::testing {
namespace {

namespace fs = std::filesystem;
using Serials = std::vector<std::string>;

// One instrument element: channel 1 gets dead time 7, the instrument the name.
Value element(const std::string& id, bool isVirtual = false, const std::string& name = "restored") {
  Value e = Value::parse(R"({"settings": {}, "channels": [{"channelNumber": 1, "deadtime": 7}],
                             "measurements": []})");
  e["id"] = id;
  e["isVirtual"] = isVirtual;
  e["settings"]["name"] = name;
  if (!isVirtual) e["resolution"] = "HighResA";
  return e;
}

Value document(std::vector<Value> elements) { return Value{{"quolvars", Value(std::move(elements))}}; }

class Restore : public DiscoveryTest {
 protected:
  void registered(const Serials& ids) {
    for (const auto& id : ids) {
      if (id.starts_with("V")) {
        db.createQuolvarVirtual(id);
      } else {
        db.createQuolvar(id);
      }
    }
    library.opened.clear();
    library.freed.clear();
  }
  std::vector<std::string> openings() const {
    std::vector<std::string> out;
    for (const auto& o : library.opened)
      out.push_back(o.serial + "/" + std::to_string(static_cast<int>(o.resolution)));
    return out;
  }
};

TEST_F(Restore, PlacesEachInstrumentMakingRoomAndFallingBack) {
  struct Case {
    const char* label;
    Serials registered;
    std::vector<Value> elements;
    std::function<void(ScriptedLibrary&)> script;
    Serials after;
    std::vector<std::string> openings;  // serial/resolution number
    const char* failure;                // nullptr: the restore succeeds
  };
  const auto none = [](ScriptedLibrary&) {};
  const Case cases[] = {
      {"a registered instrument is freed and opened again",
       {"AAAAAAAA01"},
       {element("AAAAAAAA01")},
       none,
       {"AAAAAAAA01"},
       {"AAAAAAAA01/1"},
       nullptr},
      {"an unregistered one takes the place of the first active",
       {"AAAAAAAA01", "BBBBBBBB01"},
       {element("CCCCCCCC01")},
       none,
       {"BBBBBBBB01", "CCCCCCCC01"},
       {"CCCCCCCC01/1"},
       nullptr},
      {"a missing instrument gives way to any one, in the document's resolution",
       {"BBBBBBBB01"},
       {element("AAAAAAAA01")},
       [](ScriptedLibrary& l) { l.refuseSerials = {"AAAAAAAA01"}; },
       {"FREE000001"},
       {"AAAAAAAA01/1", "/1"},
       nullptr},
      {"...or in Standard when that resolution is refused too",
       {},
       {element("AAAAAAAA01")},
       [](ScriptedLibrary& l) {
         l.refuseSerials = {"AAAAAAAA01"};
         l.refuseResolutions = {lib::Resolution::HighResA};
       },
       {"FREE000001"},
       {"AAAAAAAA01/1", "/1", "/0"},
       nullptr},
      {"when nothing opens, the last failure stops the restore",
       {},
       {element("AAAAAAAA01")},
       [](ScriptedLibrary& l) { l.refuseOpen = true; },
       {},
       {"AAAAAAAA01/1", "/1", "/0"},
       "Could not open Quolvar with  serial number"},
      {"a virtual element never opens a physical instrument",
       {},
       {element("V1", true)},
       [](ScriptedLibrary& l) { l.refuseVirtual = true; },
       {},
       {},
       "Could not create Virtual Quolvar"},
      {"an element naming the instrument deleted to make room opens it again",
       {"AAAAAAAA01", "BBBBBBBB01"},
       {element("V1", true), element("AAAAAAAA01")},
       none,
       {"BBBBBBBB01", "V1", "AAAAAAAA01"},
       {"AAAAAAAA01/1"},
       nullptr},
      {"only the first registered instrument makes room, once",
       {"AAAAAAAA01", "BBBBBBBB01"},
       {element("CCCCCCCC01"), element("DDDDDDDD01")},
       none,
       {"BBBBBBBB01", "CCCCCCCC01", "DDDDDDDD01"},
       {"CCCCCCCC01/1", "DDDDDDDD01/1"},
       nullptr},
      {"the first named by an element leaves no room to make, not even its new self",
       {"AAAAAAAA01", "BBBBBBBB01"},
       {element("AAAAAAAA01"), element("CCCCCCCC01")},
       none,
       {"BBBBBBBB01", "AAAAAAAA01", "CCCCCCCC01"},
       {"AAAAAAAA01/1", "CCCCCCCC01/1"},
       nullptr},
      {"another named by an element still leaves the first to make room",
       {"AAAAAAAA01", "BBBBBBBB01"},
       {element("BBBBBBBB01"), element("CCCCCCCC01")},
       none,
       {"BBBBBBBB01", "CCCCCCCC01"},
       {"BBBBBBBB01/1", "CCCCCCCC01/1"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clearLists();
    library = ScriptedLibrary();
    library.librarySerials = {{"", "FREE000001"}};
    registered(c.registered);
    c.script(library);
    const auto [kind, text] = errorOf([&] { db.reset(document(c.elements)); });
    EXPECT_EQ(text, c.failure ? c.failure : "");
    EXPECT_EQ(quolvarIds(), c.after);
    EXPECT_EQ(openings(), c.openings);
    if (!c.failure) {  // each element's settings on its own instrument, the others untouched
      std::size_t restored = 0;
      for (const auto& entry : db.getQuolvars()) {
        if (entry->getName() != "restored") continue;
        ++restored;
        if (!entry->getIsVirtual()) {
          EXPECT_EQ(entry->getQuolvar().getDeadtime(1), 7) << entry->id();
        }
      }
      EXPECT_EQ(restored, c.elements.size());
    }
  }
}

TEST_F(Restore, InstrumentsNoElementNamesKeepTheirMeasurements) {
  registered({"AAAAAAAA01", "BBBBBBBB01"});
  addMeasurement("a", "AAAAAAAA01");
  addMeasurement("b1", "BBBBBBBB01");
  addMeasurement("b2", "BBBBBBBB01", "Counter");
  LogCapture log;
  db.reset(document({element("CCCCCCCC01"), element("DDDDDDDD01")}));
  EXPECT_EQ(quolvarIds(), (Serials{"BBBBBBBB01", "CCCCCCCC01", "DDDDDDDD01"}));
  EXPECT_EQ(measurementIds(), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(library.freed, (std::vector<std::string>{"AAAAAAAA01"}));
  EXPECT_TRUE(
      log.has("WARNING:QVDB:Deleting active QV(AAAAAAAA01) to create a new one with the same "
              "configurations"))
      << log.text();
  EXPECT_EQ(log.text().find("Deleting active QV(BBBBBBBB01)"), std::string::npos) << log.text();
}

TEST_F(Restore, ASetUpThatCannotBeSavedIsKeptAndTheFailureNamesTheMeasurement) {
  registered({"AAAAAAAA01"});
  addMeasurement("a", "AAAAAAAA01");
  addMeasurement("b", "AAAAAAAA01").refuseIsRunning = true;
  const std::string failing = db.getMeasurements().back()->id();
  const auto [kind, text] = errorOf([&] { db.reset(document({element("CCCCCCCC01")})); });
  EXPECT_EQ(text,
            "The running set-up could not be saved, so the restore changed nothing: KeyError: 'running' "
            "(in the settings of measurement " +
                failing + ", a Histogram)");
  EXPECT_EQ(quolvarIds(), Serials{"AAAAAAAA01"});
  EXPECT_EQ(measurementIds(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(library.opened.empty());
}

TEST_F(Restore, SettingsLandOnTheInstrumentOfExactlyThatId) {
  registered({"AAAAAAAA01", "V12"});
  db.reset(document({element("V1", true, "one")}));
  EXPECT_EQ(quolvarIds(), (Serials{"V12", "V1"}));
  EXPECT_EQ(db.getQuolvarById("V12").getName(), "Virtual Quolvar ");
  EXPECT_EQ(db.getQuolvarById("V1").getName(), "one");
}

TEST_F(Restore, ResolutionThatIsNoTextOpensInStandard) {
  LogCapture log;
  Value e = element("AAAAAAAA01");
  e["resolution"] = 2;
  db.reset(document({e}));
  EXPECT_TRUE(log.has("WARNING:QVDB:Not able to read resolution mode")) << log.text();
  EXPECT_EQ(openings(), (std::vector<std::string>{"AAAAAAAA01/0"}));
}

TEST_F(Restore, AnyFaultInTheDocumentIsFoundBeforeAnythingChanges) {
  registered({"AAAAAAAA01"});
  const Value good = element("BBBBBBBB01");
  const auto with = [&](const std::function<void(Value&)>& change) {
    Value e = good;
    change(e);
    return document({element("CCCCCCCC01"), e});
  };
  const Value measurement = Value::parse(R"({"init_settings": [], "extra_settings": [],
                                             "read_settings": {"name": "Counter"}})");
  struct Case {
    const char* label;
    Value document;
    const char* reason;  // part of the logged reason
  };
  const Case cases[] = {
      {"a list", Value::parse("[1]"), "must be a mapping"},
      {"no quolvars", Value::parse(R"({"QuolvarVersion": []})"), "lacks 'quolvars'"},
      {"no settings", with([](Value& e) { e.erase("settings"); }), "quolvars[1] lacks 'settings'"},
      {"no channels", with([](Value& e) { e["channels"] = Value::array(); }),
       "quolvars[1].channels is empty"},
      {"a channel without number", with([](Value& e) { e["channels"][0].erase("channelNumber"); }),
       "lacks 'channelNumber'"},
      {"a trigger level that is no number", with([](Value& e) { e["channels"][0]["triggerLevel"] = "high"; }),
       "high"},
      {"a filter that is neither list nor mapping", with([](Value& e) {
         e["settings"]["conditionalFilter"] = {{"trigger", 1}, {"filtered", Value::array()}};
       }),
       "quolvars[1].settings: Wrong data structure on hardware filter operation"},
      {"no measurements", with([](Value& e) { e.erase("measurements"); }), "lacks 'measurements'"},
      {"a class the library lacks", with([&](Value& e) { e["measurements"].push_back(measurement); }),
       "no supported measurement class: Counter"},
      {"a measurement without init settings", with([&](Value& e) {
         e["measurements"].push_back(measurement);
         e["measurements"][0].erase("init_settings");
       }),
       "lacks 'init_settings'"},
      {"an older-layout measurement without class", with([](Value& e) {
         e["measurements"].push_back(
             {{"init_settings", Value::array()}, {"extra_settings", Value::object()}});
       }),
       "lacks 'pyClassName'"},
      {"a virtual id the route cannot reach", with([](Value& e) {
         e["id"] = "a-b";
         e["isVirtual"] = true;
       }),
       "quolvars[1].id must be made of ASCII letters, digits and commas"},
      {"one id twice", document({good, good}), "names an instrument twice: BBBBBBBB01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    const auto [kind, text] = errorOf([&] { db.reset(c.document); });
    EXPECT_EQ(kind, "Error");
    EXPECT_TRUE(text.starts_with(std::string(kFormattingError) + ": ")) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_TRUE(log.has("ERROR:QVDB:" + text)) << log.text();
    EXPECT_EQ(quolvarIds(), Serials{"AAAAAAAA01"});
    EXPECT_TRUE(library.opened.empty());
    EXPECT_TRUE(library.freed.empty());
  }
}

TEST_F(Restore, LoadFromStringAnswers) {
  const std::string physicalOnly =
      R"({"quolvars": [{"id": "AAAAAAAA01", "settings": {}, "channels": [{"channelNumber": 1}], "measurements": []}]})";
  for (const char* text : {"", "- a\n- b\n", "{}", "quolvars: [", "quolvars: 3"}) {
    EXPECT_TRUE(errorOf([&] { db.loadFromString(text); }).second.starts_with(kFormattingError)) << text;
  }
  // Nothing registered, nothing attached, nothing virtual: nothing to restore onto.
  EXPECT_EQ(db.loadFromString(physicalOnly), Value::parse(R"({"error": {"message":
      "The file has no Virtual Quolvar defined and there is no device is connected.", "status": 404}})"));
  EXPECT_TRUE(library.opened.empty());
  // A virtual element needs no hardware.
  const Value loaded = db.loadFromString(
      "quolvars:\n  - id: V1\n    isVirtual: yes\n    settings: {}\n"
      "    channels: [{channelNumber: 1}]\n    measurements: []\n");
  EXPECT_EQ(loaded, Value::parse(R"({"status": "File loaded correctly", "code": 200})"));
  EXPECT_EQ(quolvarIds(), Serials{"V1"});
  // An empty list of instruments restores nothing and keeps what is registered.
  EXPECT_EQ(db.loadFromString(R"({"quolvars": []})")["code"], 200);
  EXPECT_EQ(quolvarIds(), Serials{"V1"});
}

TEST_F(Restore, ResetWithoutDocumentDeletesEverything) {
  registered({"AAAAAAAA01", "V1"});
  for (const Value& empty : {Value::array(), Value::object(), Value()}) {
    registered(quolvarIds().empty() ? Serials{"AAAAAAAA01"} : Serials{});
    EXPECT_EQ(db.reset(empty), 0);
    EXPECT_TRUE(quolvarIds().empty());
  }
}

// In a working directory of its own, with a file outside it and a link pointing there.
class DocumentFiles : public Restore {
 protected:
  void SetUp() override {
    Restore::SetUp();
    root_ = fs::temp_directory_path() / ("qv-docs-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "cwd" / "sub");
    previous_ = fs::current_path();
    fs::current_path(root_ / "cwd");
    write(root_ / "outside.yaml", "quolvars: []\n");
    write(root_ / "cwd" / "sub" / "doc.yaml",
          "quolvars:\n  - id: V1\n    isVirtual: true\n    settings: {}\n"
          "    channels: [{channelNumber: 1}]\n    measurements: []\n");
    write(root_ / "cwd" / "quolvar-webapp.conf", "{}");
    fs::create_symlink(root_ / "outside.yaml", root_ / "cwd" / "link.yaml");
    // What a client must not read, each with a document's extension where it could have one.
    fs::create_directories(root_ / "cwd" / ".ssh");
    write(root_ / "cwd" / ".ssh" / "keys.yaml", "secret: 1\n");
    write(root_ / "cwd" / ".hidden.yaml", "secret: 1\n");
    write(root_ / "cwd" / "notes.txt", "secret: 1\n");
    write(root_ / "cwd" / "NOTES", "secret: 1\n");
    fs::create_directories(root_ / "cwd" / "folder.yaml");
    fs::create_symlink(root_ / "cwd" / ".ssh" / "keys.yaml", root_ / "cwd" / "keys.yaml");
    ::mkfifo((root_ / "cwd" / "pipe.yaml").c_str(), 0600);
    // Documents that are no set-up, with a document's extension and inside the folder.
    write(root_ / "cwd" / "notes.json", R"({"cloud_secret": "s3cr3t"})");
    write(root_ / "cwd" / "sub" / "deep.yaml", "password: hunter2\n");
    write(root_ / "cwd" / "list.yaml", "- quolvars\n- 1\n");
    write(root_ / "cwd" / "text.json", R"("quolvars")");
    write(root_ / "cwd" / "wrong.yaml", "quolvars: {id: V1}\n");
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(root_);
    Restore::TearDown();
  }
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  fs::path root_, previous_;
};

TEST_F(DocumentFiles, ByNameOnlySetUpDocumentsInsideTheWorkingDirectoryAreRead) {
  EXPECT_EQ(db.getDict("sub/doc.yaml")["quolvars"][0]["id"], "V1");
  EXPECT_EQ(db.getDict(), Value::object());  // the default file
  const std::string outside = (root_ / "outside.yaml").string();
  // Every refusal answers the same text, so that nothing tells which files exist.
  const std::vector<std::string> refused = {
      "../outside.yaml",
      "sub/../../outside.yaml",
      outside,
      "link.yaml",  // outside, by name or link
      ".ssh/keys.yaml",
      ".hidden.yaml",
      "./sub/doc.yaml",
      "sub/../sub/doc.yaml",  // dot parts
      "keys.yaml",            // a link to a hidden file
      "notes.txt",
      "NOTES",
      "sub",  // not a document's extension
      "folder.yaml",
      "pipe.yaml",  // a directory, a FIFO
      "missing.yaml",
      "sub/doc.yaml/",
      ".",
      "notes.json",  // documents whose top level is no set-up
      "sub/deep.yaml",
      "list.yaml",
      "text.json",
      "wrong.yaml",
  };
  for (const std::string& name : refused) {
    for (const char* method : {"getDict", "load"}) {
      const auto call = [&] { db.runModuleFunction(method, Call{{Value(name)}}); };
      EXPECT_EQ(errorOf(call).second,
                "'" + name +
                    "' is not a set-up document (.json, .yaml, .yml, .conf) of the server's working "
                    "directory")
          << method << " " << name;
    }
  }
  // Extensions are compared without case.
  fs::rename(root_ / "cwd" / "sub" / "doc.yaml", root_ / "cwd" / "sub" / "doc.YML");
  EXPECT_EQ(db.getDict("sub/doc.YML")["quolvars"][0]["id"], "V1");
  fs::rename(root_ / "cwd" / "sub" / "doc.YML", root_ / "cwd" / "sub" / "doc.yaml");

  db.load("sub/doc.yaml");
  EXPECT_EQ(quolvarIds(), Serials{"V1"});
  db.load();  // an empty mapping: every instrument is deleted
  EXPECT_TRUE(quolvarIds().empty());
  registered({"V2"});
  db.loadFile(outside);  // the command line names any file
  EXPECT_EQ(quolvarIds(), Serials{"V2"});
}

}  // namespace
}  // namespace qv::db::testing

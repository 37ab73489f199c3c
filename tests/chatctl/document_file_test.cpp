// The document file as other tools meet it: what `chatctl seed demo` writes is an Automerge
// file the reference library reads to the same JSON as `chatctl dump`, and `dump` of a damaged
// file fails with the reason and leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/zarn_ui/sync/node_support.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DocumentFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/chatctl-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    doc = dir / "workspace.automerge";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  struct Run {
    int status = -1;
    std::string out, err;
  };
  Run run(const std::string& command) {
    const std::string cmd = std::string("'") + ZARN_CHATCTL_PATH + "' --doc '" + doc.string() +
                            "' " + command + " < /dev/null > '" + (dir / "out").string() +
                            "' 2> '" + (dir / "err").string() + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
  }
  fs::path dir, doc;
};

TEST_F(DocumentFile, SeededDocumentReadsTheSameInAutomerge) {
  ASSERT_EQ(run("seed demo").status, 0);
  const Run dumped = run("dump");
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  auto theirs = zarn_ui::sync::testing::run_node("dump_json.mjs", {doc.string()});
  ASSERT_TRUE(theirs) << "node or @automerge/automerge missing: run scripts/setup";
  EXPECT_EQ(nlohmann::json::parse(*theirs), nlohmann::json::parse(dumped.out));
}

TEST_F(DocumentFile, DumpOfADamagedFileFailsAndWritesNothing) {
  ASSERT_EQ(run("seed demo").status, 0);
  std::string bytes = slurp(doc);
  ASSERT_GT(bytes.size(), 100u);
  bytes[bytes.size() / 2] ^= 0x20;
  std::ofstream(doc, std::ios::binary) << bytes;
  const Run dumped = run("dump");
  EXPECT_NE(dumped.status, 0);
  EXPECT_NE(dumped.err.find("damaged"), std::string::npos) << dumped.err;
  EXPECT_EQ(slurp(doc), bytes);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos);
}

}  // namespace

// Tests for README.md: every json block in it is one JSON text, and every MCP client configuration
// among them starts the program as a client can.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;

struct Block {
  int line;  // where its first line is
  std::string text;
};

// The fenced ```json blocks of the README.
std::vector<Block> jsonBlocks() {
  std::ifstream in(QUORVANE_README);
  std::vector<Block> blocks;
  bool inside = false;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (!inside && line == "```json") {
      inside = true;
      blocks.push_back({n + 1, ""});
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      blocks.back().text += line + "\n";
    }
  }
  EXPECT_FALSE(inside) << "a json block is not closed";
  return blocks;
}

TEST(ReadmeTest, EveryJsonBlockIsOneJsonText) {
  std::vector<Block> blocks = jsonBlocks();
  ASSERT_GE(blocks.size(), 6u) << "README.md: " << QUORVANE_README;
  for (const Block& b : blocks) {
    SCOPED_TRACE("README.md line " + std::to_string(b.line));
    boost::system::error_code ec;
    json::parse(b.text, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
}

// Checks one server of a client's configuration: an absolute command, arguments and variables as
// texts, and every ${input:id} among them declared in `inputs`.
void checkServer(const json::object& server, const std::set<std::string>& inputs, bool vscode) {
  const json::value* command = server.if_contains("command");
  ASSERT_TRUE(command != nullptr && command->is_string()) << "no command";
  const std::string path(command->as_string());
  static const std::regex absolute(R"(^(/|[A-Za-z]:\\).+)");
  EXPECT_TRUE(std::regex_match(path, absolute)) << "not an absolute path: " << path;
  if (vscode) {
    const json::value* type = server.if_contains("type");
    EXPECT_TRUE(type != nullptr && *type == "stdio") << "VS Code needs \"type\": \"stdio\"";
  }
  std::vector<std::string> texts;
  if (const json::value* args = server.if_contains("args")) {
    ASSERT_TRUE(args->is_array());
    for (const json::value& a : args->as_array()) {
      ASSERT_TRUE(a.is_string()) << "an argument is no text";
      texts.emplace_back(a.as_string());
    }
  }
  if (const json::value* env = server.if_contains("env")) {
    ASSERT_TRUE(env->is_object());
    for (const auto& [name, value] : env->as_object()) {
      ASSERT_TRUE(value.is_string()) << name << " is no text";
      texts.emplace_back(value.as_string());
    }
  }
  static const std::regex input(R"(\$\{input:([^}]*)\})");
  for (const std::string& t : texts) {
    for (std::sregex_iterator it(t.begin(), t.end(), input), end; it != end; ++it) {
      EXPECT_TRUE(inputs.count((*it)[1])) << "undeclared input " << (*it)[1];
    }
  }
}

TEST(ReadmeTest, ClientConfigurationsStartTheProgramByItsPath) {
  int servers = 0;
  for (const Block& b : jsonBlocks()) {
    SCOPED_TRACE("README.md line " + std::to_string(b.line));
    boost::system::error_code ec;
    json::value doc = json::parse(b.text, ec);
    if (ec || !doc.is_object()) continue;  // the test above reports it
    std::set<std::string> inputs;
    if (const json::value* list = doc.as_object().if_contains("inputs")) {
      for (const json::value& i : list->as_array()) {
        EXPECT_EQ(i.at("type"), "promptString");
        inputs.insert(std::string(i.at("id").as_string()));
      }
    }
    // Claude Desktop, Cursor and Windsurf; VS Code; Zed.
    for (const char* key : {"mcpServers", "servers", "context_servers"}) {
      const json::value* map = doc.as_object().if_contains(key);
      if (map == nullptr) continue;
      ASSERT_TRUE(map->is_object());
      for (const auto& [name, server] : map->as_object()) {
        SCOPED_TRACE(std::string(key) + "." + std::string(name));
        ASSERT_TRUE(server.is_object());
        checkServer(server.as_object(), inputs, std::string(key) == "servers");
        ++servers;
      }
    }
  }
  EXPECT_GE(servers, 6);
}

}  // namespace

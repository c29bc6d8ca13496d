/*
 * Checks the text that project scaffolding renders: manifests and readmes for both languages and
 * the edge variant, the closing run blocks of inbound and outbound agents, and the escaping of
 * phone numbers and campaign ids. The escaping tests hand rendered code to an outside interpreter,
 * python3 parsing whole agent files with ast and node evaluating each extracted literal. They then
 * compare what comes back with the value's exact bytes. Each interpreter test is skipped when its
 * program is not on the path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "create/templates.h"
#include "platform/process.h"
#include "scaffold_test_support.h"

namespace velto {
namespace {

using testing_support::TempDir;
using testing_support::write_text;

// True when tail is the last bytes of text; the size check keeps the subtraction from wrapping
// when tail is longer.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Templates, ManifestsAndReadmes) {
    // Neither of these manifests ends in a newline, unlike the edge manifest below.
    EXPECT_EQ(render_manifest(ProjectLanguage::Python, "my-agent"),
              "[project]\nname = \"my-agent\"\nversion = \"0.1.0\"\nrequires-python = \">=3.11\"\n"
              "dependencies = [\"velto-sdk\", \"typing_extensions\"]");
    EXPECT_EQ(
        render_manifest(ProjectLanguage::TypeScript, "my-agent"),
        "{\n  \"name\": \"my-agent\",\n  \"version\": \"0.1.0\",\n  \"private\": true,\n"
        "  \"type\": \"module\",\n  \"scripts\": {\n    \"start\": \"node --import tsx main.ts\"\n"
        "  },\n  \"dependencies\": {\n    \"@velto-ai/velto-sdk\": \"*\",\n    \"tsx\": \"*\"\n"
        "  }\n}");
    EXPECT_EQ(render_edge_manifest("edge-one"),
              "[project]\nname = \"edge-one\"\nversion = \"0.1.0\"\nrequires-python = \">=3.11\"\n"
              "dependencies = [\"velto-sdk[wakeword]\", \"typing_extensions\"]\n");

    struct Readme {
        const char* direction;
        const char* entry;
        const char* third_line;
    };
    // The third case shows direction is matched case-sensitively: "Outbound" gets the inbound
    // description, while the entry file is used as given.
    for (const Readme& r : {Readme{"inbound", "main.py", "A Velto inbound agent."},
                            Readme{"outbound", "main.ts", "A Velto outbound campaign agent."},
                            Readme{"Outbound", "main.py", "A Velto inbound agent."}}) {
        auto text = render_readme("my-agent", r.direction, r.entry);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, std::string("# my-agent\n\n") + r.third_line +
                             "\n\n## Development\n\nEdit `" + r.entry +
                             "` to define your agent logic.");
    }
    EXPECT_EQ(render_edge_readme("edge-one"),
              "# edge-one\n\nA Velto on-device (Velto Edge) agent.\n\n## Development\n\nEdit "
              "`main.py` to define your agent logic, then run it with `velto run --edge`.\n");
}

// Comment sentences shared by the expected tails below; in every variant exactly one call is left
// active and the rest are commented out.
const std::string kPhoneComment =
    "Run this to attach your agent to a phone number. Call your agent's number to talk to it.";
const std::string kLocalComment = "Run this to talk to your agent using your local audio device.";
const std::string kWebComment =
    "Run this to receive a WebRTC link where you can talk to your agent in the browser.";
const std::string kChatComment =
    "Run this to test your agent in a text-based chat session in the terminal (no audio "
    "required).";

TEST(Templates, ClosingBlocksOfTheFourVariants) {
    struct Case {
        const char* label;
        std::string text;
        std::string tail;
    };
    // With a number the phone call is active and comes first; without one the local-audio call
    // leads and the phone call is commented out with a placeholder number.
    const std::optional<std::string> phone = "+15551234567";
    // Outbound puts the web link before local audio, the reverse of inbound, and has no phone
    // line.
    const Case cases[] = {
        {"python inbound with a number", render_inbound_agent(ProjectLanguage::Python, phone),
         "    logging_utils.configure_logging()\n\n    # " + kPhoneComment +
             "\n    agent.listen_phone(\"+15551234567\")\n\n    # " + kLocalComment +
             "\n    # agent.call_local()\n\n    # " + kWebComment +
             "\n    # agent.listen_webrtc()\n\n    # " + kChatComment + "\n    # agent.chat()"},
        {"python inbound without a number",
         render_inbound_agent(ProjectLanguage::Python, std::nullopt),
         "    # " + kLocalComment + "\n    agent.call_local()\n\n    # " + kPhoneComment +
             "\n    # agent.listen_phone(\"+15555555555\")\n\n    # " + kWebComment +
             "\n    # agent.listen_webrtc()\n\n    # " + kChatComment + "\n    # agent.chat()"},
        {"python outbound", render_outbound_agent(ProjectLanguage::Python, "camp-1"),
         "    # Run this to attach your agent to a campaign that places outbound calls.\n"
         "    agent.attach_campaign(\"camp-1\")\n\n    # " +
             kWebComment + "\n    # agent.listen_webrtc()\n\n    # " + kLocalComment +
             "\n    # agent.call_local()\n\n    # " + kChatComment + "\n    # agent.chat()"},
        {"typescript inbound with a number",
         render_inbound_agent(ProjectLanguage::TypeScript, phone),
         "// " + kPhoneComment + "\nawait agent.listenPhone(\"+15551234567\");\n\n// " +
             kLocalComment + "\n// await agent.callLocal();\n\n// " + kWebComment +
             "\n// await agent.listenWebrtc();\n\n// " + kChatComment + "\n// await agent.chat();"},
        {"typescript inbound without a number",
         render_inbound_agent(ProjectLanguage::TypeScript, std::nullopt),
         "// " + kLocalComment + "\nawait agent.callLocal();\n\n// " + kPhoneComment +
             "\n// await agent.listenPhone(\"+15555555555\");\n\n// " + kWebComment +
             "\n// await agent.listenWebrtc();\n\n// " + kChatComment + "\n// await agent.chat();"},
        {"typescript outbound", render_outbound_agent(ProjectLanguage::TypeScript, "camp-1"),
         "// Run this to attach your agent to a campaign that places outbound calls.\n"
         "await agent.attachCampaign(\"camp-1\");\n\n// " +
             kWebComment + "\n// await agent.listenWebrtc();\n\n// " + kLocalComment +
             "\n// await agent.callLocal();\n\n// " + kChatComment + "\n// await agent.chat();"},
    };
    // Only the tail is compared, so the file body above the closing block is not pinned here; the
    // whole text is printed on failure.
    for (const auto& c : cases) {
        EXPECT_TRUE(ends_with(c.text, c.tail)) << c.label << "\n" << c.text;
    }
    // rfind from position 0 tests a prefix: the Python agent opens with a module docstring, the
    // TypeScript one with a block comment.
    EXPECT_EQ(
        render_inbound_agent(ProjectLanguage::Python, phone)
            .rfind("\"\"\"Example inbound Velto voice agent, scaffolded by `velto create`.\n", 0),
        0u);
    EXPECT_EQ(
        render_outbound_agent(ProjectLanguage::TypeScript, "c")
            .rfind(
                "/**\n * Example outbound Velto voice agent, scaffolded by `velto create`.\n *\n",
                0),
        0u);
    // The edge agent text takes no value and ends with the wake-word listener call and a newline.
    EXPECT_TRUE(ends_with(edge_agent_text(), "    agent.listen_for_wake()\n"));
}

// Values that could end the literal they are written into, if written unescaped.
const std::vector<std::string> kHostileValues = {
    "+15551234567",
    "+1\"); import os; os.system(\"touch pwned\"); (\"",
    "+1\\\"); print('x')  # ",
    "+1\n__import__('os').system('touch pwned')",
    "+1'''\"\"\"",
    "+1${process.exit(7)}`",
    std::string("+1\x00\x01\x1f\x7f", 6),
    "+1\u2028\u2029\u00e9",
    "+1\r\t\\",
};

TEST(Templates, PythonAgentsParseAndHoldTheValueExactly) {
    if (!platform::find_in_path("python3")) GTEST_SKIP() << "python3 is not installed";
    // For each (agent file, value file) pair: the literal argument of the phone or campaign
    // call, compared with the value's bytes; one line per pair.
    const std::string script = R"PY(
import ast, sys
args = sys.argv[1:]
for agent, value in zip(args[0::2], args[1::2]):
    tree = ast.parse(open(agent, encoding="utf-8").read())
    found = [node.args[0].value for node in ast.walk(tree)
             if isinstance(node, ast.Call)
             and getattr(node.func, "attr", "") in ("listen_phone", "attach_campaign")]
    expected = open(value, encoding="utf-8", newline="").read()
    print("ok" if found == [expected] else "mismatch %r %r" % (found, expected))
)PY";
    TempDir tmp;
    platform::ProcessSpec spec;
    spec.program = "python3";
    spec.args = {"-c", script};
    // One "ok" line is expected per agent and value pair, in the order the pairs are appended to
    // the arguments, matching the script's zip order.
    std::string expected_lines;
    for (std::size_t i = 0; i < kHostileValues.size(); ++i) {
        const auto& value = kHostileValues[i];
        // Values travel in files written in binary rather than as arguments, since a command-line
        // argument cannot carry the NUL byte in one of them; the script reads with newline="" so
        // \r survives.
        const auto value_file = tmp / ("value" + std::to_string(i) + ".txt");
        write_text(value_file, value);
        // Inbound and outbound agents are rendered from the same value, so both the phone call and
        // the campaign call are checked.
        for (const auto& [kind, text] :
             {std::pair{"in", render_inbound_agent(ProjectLanguage::Python, value)},
              std::pair{"out", render_outbound_agent(ProjectLanguage::Python, value)}}) {
            const auto agent = tmp / (std::string(kind) + std::to_string(i) + ".py");
            write_text(agent, text);
            spec.args.push_back(agent.string());
            spec.args.push_back(value_file.string());
            expected_lines += "ok\n";
        }
    }
    // All pairs go to a single python3 run; a mismatch line shows the found and expected values,
    // and stderr is printed on failure.
    auto out = platform::run_captured(spec);
    ASSERT_TRUE(out) << out.error_text();
    EXPECT_EQ(out->out, expected_lines) << out->err;

    // The fixed on-device agent is valid Python too.
    write_text(tmp / "edge.py", edge_agent_text());
    // The edge agent is only parsed, not searched for calls, so the check is the exit status
    // rather than printed lines.
    platform::ProcessSpec edge;
    edge.program = "python3";
    edge.args = {"-c", "import ast, sys; ast.parse(open(sys.argv[1]).read())",
                 (tmp / "edge.py").string()};
    auto edge_out = platform::run_captured(edge);
    ASSERT_TRUE(edge_out);
    EXPECT_TRUE(edge_out->status.success()) << edge_out->err;
}

TEST(Templates, TypeScriptLiteralsHoldTheValueExactly) {
    if (!platform::find_in_path("node")) GTEST_SKIP() << "node is not installed";
    // Every literal is evaluated by JavaScript's own rules and printed as hex, one per line.
    platform::ProcessSpec spec;
    spec.program = "node";
    // With -e there is no script path in argv, so slice(1) skips only the node program and leaves
    // the literals.
    spec.args = {"-e",
                 "for (const l of process.argv.slice(1)) console.log(Buffer.from(eval(l), "
                 "'utf8').toString('hex'))"};
    std::string expected;
    for (const auto& value : kHostileValues) {
        for (const auto& [text, call] :
             {std::pair{render_inbound_agent(ProjectLanguage::TypeScript, value),
                        std::string("await agent.listenPhone(")},
              std::pair{render_outbound_agent(ProjectLanguage::TypeScript, value),
                        std::string("await agent.attachCampaign(")}}) {
            // Searching for the call right after a line feed skips the commented-out copies, which
            // start with "// ", and finds only the active line.
            auto start = text.find("\n" + call);
            ASSERT_NE(start, std::string::npos) << value;
            // Moves past the line feed and the call text to the literal's first byte; for "await
            // agent.listenPhone(" that is 1 + 24 bytes past the match.
            start += 1 + call.size();
            // Since the literal must hold no raw line feed (checked next), the first ");\n" after
            // start is the call's own close.
            auto end = text.find(");\n", start);
            ASSERT_NE(end, std::string::npos) << value;
            const std::string literal = text.substr(start, end - start);
            EXPECT_EQ(literal.find('\n'), std::string::npos) << value;
            spec.args.push_back(literal);
            // The expected line is the value's bytes in lowercase hex, high nibble first; for
            // example '+' (0x2b) gives "2b" and the NUL byte "00".
            for (unsigned char ch : value) {
                static constexpr char kHex[] = "0123456789abcdef";
                expected += kHex[ch >> 4];
                expected += kHex[ch & 0xf];
            }
            expected += "\n";
        }
    }
    auto out = platform::run_captured(spec);
    ASSERT_TRUE(out) << out.error_text();
    EXPECT_EQ(out->out, expected) << out->err;
}

}  // namespace
}  // namespace velto

/*
 * Renders the text of a new project's starter files. render_agent builds an agent source from
 * three parts: a header chosen by direction, a body shared by inbound and outbound projects, and a
 * closing block from render_closing. The closing block lists launch calls, each under its own
 * explanatory comment, and only the call marked active is left runnable. render_inbound_agent and
 * render_outbound_agent choose which calls appear and which one is active. User values such as a
 * phone number or campaign code pass through source_string_literal before they enter the code.
 * Manifests and readmes are built by string concatenation, except the TypeScript manifest, which
 * goes through ordered JSON.
 */
#include "create/templates.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace velto {
namespace {

// The two Python headers differ only in their docstring. Each ends with a newline, and the body
// begins with one, so a blank line separates them.
constexpr std::string_view kPythonHeaderInbound =
    R"PY("""Example inbound Velto voice agent, scaffolded by `velto create`.

Run `velto run` from your project directory to call in and talk to it. Edit the
tasks and handlers below, then re-run to hear your changes.
"""
)PY";

constexpr std::string_view kPythonHeaderOutbound =
    R"PY("""Example outbound Velto voice agent, scaffolded by `velto create`.

Attaches to a campaign that places outbound calls. Edit the tasks and handlers
below, then re-run to place calls with your changes.
"""
)PY";

// It ends inside the `if __name__ == "__main__":` block, followed by a blank line. That is why
// render_closing indents Python calls by four spaces: they land in that block and run only when
// the file is executed directly.
constexpr std::string_view kPythonBody = R"PY(
import logging
from pathlib import Path

import velto
from velto import logging_utils
from velto.events import BotSessionEnded
from velto.helpers.rag import DocumentQA

logger = logging.getLogger("velto.intro_agent")
CURRENT_DIR = Path(__file__).resolve().parent

try:
    with open(CURRENT_DIR / "velto-docs.md", "r") as docs_file:
        document_qa = DocumentQA(documents=docs_file.read(), namespace="velto-cli-intro")
except Exception as e:
    document_qa = None
    logger.warning("Could not load Velto docs for RAG: %s", e)

agent = velto.Agent(
    purpose=(
        "You are an example voice agent shipped with the Velto CLI to show "
        "the user they've successfully launched a working agent. Answer their "
        "questions about the Velto platform, SDK, and CLI from your connected "
        "knowledge base."
    ),
)


@agent.on_call_start
def on_call_start(call):
    logger.info("Call started (session: %s)", call.id)
    call.set_task(
        "intro",
        objective=(
            "Walk the caller through a short introduction, then shift to "
            "answering their questions about Velto from your knowledge base. "
            "Complete the task once they have no more questions."
        ),
        checklist=[
            velto.Say(
                "Hi! I'm a Velto voice agent, and you just launched me "
                "using the Velto CLI. I can answer your questions about "
                "using Velto."
            ),
            velto.Field(
                key="user_name",
                field_type="text",
                description="Transition with 'But first,' then ask the caller for their name so you can address them personally.",
                required=False,
            ),
            "Answer any questions the caller has about Velto.",
            (
                "Once the caller has no more questions, welcome them to Velto. "
                "Point them to the Velto docs and examples library as resources "
                "for building their own agent. Express that the team would love "
                'to "hear what you build." Close warmly.'
            ),
        ],
    )


@agent.on_question
def on_question(call, question) -> str:
    logger.info("Question received: %s", question)
    if document_qa is not None:
        answer = document_qa.ask(question)
    else:
        answer = (
            "Unfortunately, I'm not able to answer that question right now, "
            "because my knowledge base didn't load. To fix that, I recommend "
            "verifying your network connection, then relaunching me."
        )
    logger.info("Answering...")
    return answer


@agent.on_task_complete("intro")
def on_intro_complete(call):
    user_name = call.get_field("user_name")
    if user_name:
        logger.info("Intro task complete. Caller name: %s", user_name)
    else:
        logger.info("Intro task complete.")
    call.hangup()


@agent.on_session_end
def on_session_end(call, event: BotSessionEnded):
    logger.info("Session ended (session: %s)", call.id)


if __name__ == "__main__":
    logging_utils.configure_logging()

)PY";

// Built like the Python headers: only the doc comment differs, and the body's leading newline
// leaves a blank line after it.
constexpr std::string_view kTsHeaderInbound = R"TS(/**
 * Example inbound Velto voice agent, scaffolded by `velto create`.
 *
 * Run `velto run` from your project directory to call in and talk to it. Edit
 * the tasks and handlers below, then re-run to hear your changes.
 */
)TS";

constexpr std::string_view kTsHeaderOutbound = R"TS(/**
 * Example outbound Velto voice agent, scaffolded by `velto create`.
 *
 * Attaches to a campaign that places outbound calls. Edit the tasks and
 * handlers below, then re-run to place calls with your changes.
 */
)TS";

// It ends at top level with a blank line. The closing calls follow unindented and prefixed with
// await, which relies on the module type that render_manifest writes into package.json.
constexpr std::string_view kTsBody = R"TS(
import { readFileSync } from "node:fs";
import * as velto from "@velto-ai/velto-sdk";
import { DocumentQA } from "@velto-ai/velto-sdk/helpers";

const logger = velto.getDefaultLogger();

let documentQA: DocumentQA | null = null;
try {
  const documents = readFileSync(new URL("./velto-docs.md", import.meta.url), "utf-8");
  documentQA = new DocumentQA({ documents, namespace: "velto-cli-intro" });
} catch (e) {
  logger.warn("Could not load Velto docs for RAG: %s", e);
}

const agent = new velto.Agent({
  purpose:
    "You are an example voice agent shipped with the Velto CLI to show " +
    "the user they've successfully launched a working agent. Answer their " +
    "questions about the Velto platform, SDK, and CLI from your connected " +
    "knowledge base.",
});

agent.onCallStart(async (call) => {
  logger.info("Call started (session: %s)", call.id);
  await call.setTask({
    taskId: "intro",
    objective:
      "Walk the caller through a short introduction, then shift to " +
      "answering their questions about Velto from your knowledge base. " +
      "Complete the task once they have no more questions.",
    checklist: [
      velto.Say(
        "Hi! I'm a Velto voice agent, and you just launched me " +
          "using the Velto CLI. I can answer your questions about " +
          "using Velto.",
      ),
      velto.Field({
        key: "user_name",
        fieldType: "text",
        description:
          "Transition with 'But first,' then ask the caller for their name so you can address them personally.",
        required: false,
      }),
      "Answer any questions the caller has about Velto.",
      "Once the caller has no more questions, welcome them to Velto. " +
        "Point them to the Velto docs and examples library as resources " +
        "for building their own agent. Express that the team would love " +
        'to "hear what you build." Close warmly.',
    ],
  });
});

agent.onQuestion(async (call, question) => {
  logger.info("Question received: %s", question);
  const answer =
    documentQA !== null
      ? await documentQA.ask(question)
      : "Unfortunately, I'm not able to answer that question right now, " +
        "because my knowledge base didn't load. To fix that, I recommend " +
        "verifying your network connection, then relaunching me.";
  logger.info("Answering...");
  return answer;
});

agent.onTaskComplete("intro", async (call) => {
  const userName = await call.getField("user_name");
  if (userName) {
    logger.info("Intro task complete. Caller name: %s", userName);
  } else {
    logger.info("Intro task complete.");
  }
  await call.hangup();
});

agent.onSessionEnd(async (call) => {
  logger.info("Session ended (session: %s)", call.id);
});

)TS";

// Each text appears above its launch call in both languages, behind the comment marker that
// render_closing picks.
constexpr const char* kPhoneComment =
    "Run this to attach your agent to a phone number. Call your agent's number to talk to it.";
constexpr const char* kLocalComment =
    "Run this to talk to your agent using your local audio device.";
constexpr const char* kCampaignComment =
    "Run this to attach your agent to a campaign that places outbound calls.";
constexpr const char* kWebrtcComment =
    "Run this to receive a WebRTC link where you can talk to your agent in the browser.";
constexpr const char* kChatComment =
    "Run this to test your agent in a text-based chat session in the terminal (no audio "
    "required).";
// Already quoted, so it goes into the call as it stands rather than through source_string_literal.
// It fills the commented-out phone call when no number was given.
constexpr const char* kSamplePhone = "\"+15555555555\"";

// The closing block: pairs of a comment and a call, a blank line between pairs.
struct ClosingCall {
    // Written as a comment line above the call in both languages.
    const char* comment;
    // Python call text, pasted as is.
    std::string python;
    // TypeScript call text without await; render_closing adds the prefix.
    std::string typescript;
    // When false, the call line is commented out too, not just its explanation.
    bool active;
};

// Pairs are separated by exactly one blank line: the newline after a call is added only when
// another pair follows, and that next pair starts with one more. For Python with an active local
// call followed by an inactive chat call, the lines are `    # <local text>`, `
// agent.call_local()`, an empty line, `    # <chat text>`, `    # agent.chat()`, with no newline
// after the last. An empty list yields an empty string.
std::string render_closing(ProjectLanguage language, const std::vector<ClosingCall>& calls) {
    const bool python = language == ProjectLanguage::Python;
    const std::string indent = python ? "    " : "";
    const std::string comment = python ? "# " : "// ";
    std::string out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i > 0) out += "\n";
        out += indent + comment + calls[i].comment + "\n";
        // For an inactive TypeScript call the marker goes before the await, giving `// await
        // agent.chat();`.
        out += indent + (calls[i].active ? "" : comment) +
               (python ? calls[i].python : "await " + calls[i].typescript);
        if (i + 1 < calls.size()) out += "\n";
    }
    return out;
}

// Returns the header, body and closing block, in that order. Beyond the header choice, the closing
// block is the only part that varies, so every launch choice must come in through `closing`.
std::string render_agent(ProjectLanguage language, bool outbound,
                         const std::vector<ClosingCall>& closing) {
    const bool python = language == ProjectLanguage::Python;
    std::string out;
    if (python) {
        out += outbound ? kPythonHeaderOutbound : kPythonHeaderInbound;
        out += kPythonBody;
    } else {
        out += outbound ? kTsHeaderOutbound : kTsHeaderInbound;
        out += kTsBody;
    }
    return out + render_closing(language, closing);
}

// WebRTC and chat are always built inactive; only the local and phone calls take an `active` flag.
ClosingCall webrtc_call() {
    return {kWebrtcComment, "agent.listen_webrtc()", "agent.listenWebrtc();", false};
}
ClosingCall chat_call() {
    return {kChatComment, "agent.chat()", "agent.chat();", false};
}
ClosingCall local_call(bool active) {
    return {kLocalComment, "agent.call_local()", "agent.callLocal();", active};
}
// `literal` must already be a quoted source literal; it is pasted between the parentheses
// unchanged in both languages.
ClosingCall phone_call(const std::string& literal, bool active) {
    return {kPhoneComment, "agent.listen_phone(" + literal + ")",
            "agent.listenPhone(" + literal + ");", active};
}

}  // namespace

// Dumps the value as a JSON string with no indentation and ensure_ascii off, so non-ASCII text
// stays as UTF-8 while quotes, backslashes and control characters are escaped. The replace handler
// turns invalid UTF-8 bytes into U+FFFD instead of throwing. For example, a"b becomes "a\"b" with
// the surrounding quotes included.
std::string source_string_literal(std::string_view value) {
    // JSON's escapes (\" \\ \n \t \uXXXX ...) mean the same in Python and TypeScript literals.
    return nlohmann::json(std::string(value))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Any language other than TypeScript gets the pyproject text. ordered_json keeps keys in insertion
// order, so the file lists name, version, private, type, scripts and dependencies as written. The
// module type lets main.ts use top-level await, and the start script runs it through tsx without a
// build step.
std::string render_manifest(ProjectLanguage language, std::string_view project_name) {
    if (language == ProjectLanguage::TypeScript) {
        nlohmann::ordered_json manifest;
        manifest["name"] = std::string(project_name);
        manifest["version"] = "0.1.0";
        manifest["private"] = true;
        manifest["type"] = "module";
        manifest["scripts"] = {{"start", "node --import tsx main.ts"}};
        nlohmann::ordered_json deps;
        deps["@velto-ai/velto-sdk"] = "*";
        deps["tsx"] = "*";
        manifest["dependencies"] = deps;
        return manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return "[project]\nname = \"" + std::string(project_name) +
           "\"\nversion = \"0.1.0\"\nrequires-python = \">=3.11\"\n"
           "dependencies = [\"velto-sdk\", \"typing_extensions\"]";
}

Result<std::string> render_readme(std::string_view project_name, std::string_view direction,
                                  std::string_view entry_file) {
    // Any direction other than exactly "outbound", including an empty one, is described as
    // inbound.
    const std::string kind = direction == "outbound" ? "outbound campaign" : "inbound";
    return "# " + std::string(project_name) + "\n\nA Velto " + kind +
           " agent.\n\n## Development\n\nEdit `" + std::string(entry_file) +
           "` to define your agent logic.";
}

// Exactly one launch call is active. With a number, phone listening comes first and runs, and
// local audio follows commented out. Without one, local audio runs and the phone call is shown
// commented out with the sample literal. WebRTC and chat are appended inactive in both cases.
std::string render_inbound_agent(ProjectLanguage language,
                                 const std::optional<std::string>& phone_number) {
    std::vector<ClosingCall> closing;
    if (phone_number) {
        // The number is escaped by source_string_literal, so any character it holds stays inside
        // the string literal.
        closing = {phone_call(source_string_literal(*phone_number), true), local_call(false)};
    } else {
        closing = {local_call(true), phone_call(kSamplePhone, false)};
    }
    closing.push_back(webrtc_call());
    closing.push_back(chat_call());
    return render_agent(language, false, closing);
}

// The campaign attach call comes first and is the only active one; WebRTC, local audio and chat
// follow commented out, in that order. The code is escaped once and the literal is reused in both
// language variants.
std::string render_outbound_agent(ProjectLanguage language, std::string_view campaign_code) {
    const std::string literal = source_string_literal(campaign_code);
    std::vector<ClosingCall> closing = {
        {kCampaignComment, "agent.attach_campaign(" + literal + ")",
         "agent.attachCampaign(" + literal + ");", true},
        webrtc_call(),
        local_call(false),
        chat_call(),
    };
    return render_agent(language, true, closing);
}

// Takes no language: the on-device agent is always this Python text. Unlike the other agents, it
// carries its own main block that starts listening, so nothing is appended to it.
std::string edge_agent_text() {
    return R"PY("""Example on-device Velto voice agent, scaffolded by `velto create --edge`.

Run `velto run --edge` from your project directory, then say "hey velto" or press
Enter to start a conversation. Everything runs on this machine. Edit the task below,
then re-run to hear your changes.
"""

import logging

import velto
from velto import logging_utils

logger = logging.getLogger("velto.edge_agent")

agent = velto.Agent(
    name="Velto",
    purpose=(
        "You're an example voice agent running entirely on the user's own machine "
        "with Velto Edge. Be warm and brief, a sentence or two at a time."
    ),
)


@agent.on_wakeword
@agent.on_press_enter
def on_wake(call) -> None:
    logger.info("Woken up (session: %s)", call.id)
    call.set_task(
        "intro",
        objective=(
            "Let the user know their on-device agent is working, then chat until "
            "they're done."
        ),
        checklist=[
            velto.Say("Hi! I'm a Velto voice agent running right here on your computer."),
            velto.Field(
                key="user_name",
                field_type="text",
                description="Ask the user for their name so you can address them personally.",
                required=False,
            ),
            "Chat with the user until they have nothing more to say.",
        ],
    )


@agent.on_task_complete("intro")
def on_intro_complete(call):
    call.hangup("Say a friendly goodbye.")


if __name__ == "__main__":
    logging_utils.configure_logging()
    # Waits for the wake word or Enter, runs a call, then goes back to listening.
    agent.listen_for_wake()
)PY";
}

// Same shape as the Python branch of render_manifest, except that the SDK is requested with its
// wakeword extra, matching the template's wake-word listening, and the text ends with a newline.
std::string render_edge_manifest(std::string_view project_name) {
    return "[project]\nname = \"" + std::string(project_name) +
           "\"\nversion = \"0.1.0\"\nrequires-python = \">=3.11\"\n"
           "dependencies = [\"velto-sdk[wakeword]\", \"typing_extensions\"]\n";
}

// Names main.py directly, since the on-device template is Python only.
std::string render_edge_readme(std::string_view project_name) {
    return "# " + std::string(project_name) +
           "\n\nA Velto on-device (Velto Edge) agent.\n\n## Development\n\nEdit `main.py` to "
           "define your agent logic, then run it with `velto run --edge`.\n";
}

}  // namespace velto

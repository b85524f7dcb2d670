/*
 * Runs an external program over a link opened with the ML library and serves it as the kernel
 * would. Install launches the program, connecting under a watchdog, then reads its installation up
 * to End, keeping DefineExternal definitions and message templates. Call matches a name and
 * arguments against those definitions and sends a CallPacket; while waiting for the ReturnPacket,
 * AwaitReturn answers the program's message requests. Finish closes the link, releases the
 * environment and reaps the child, killing it after timeout_. Print text, messages and notes are
 * queued as events until TakeEvents collects them.
 */
#include "InstalledProgram.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <utility>

#include "ExprParser.h"
#include "LinkExpr.h"
#include "MessageText.h"

namespace {

std::string Seconds(int milliseconds) {
    // Whole seconds read as "60 s" for 60000; any other value stays in milliseconds, e.g. "1500
    // ms".
    if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
    return std::to_string(milliseconds) + " ms";
}

void SleepMilliseconds(long milliseconds) {
    // The value is split into seconds and nanoseconds, so 1500 becomes {1, 500000000}.
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

const char* PacketHead(int code) {
    // By code, as MLNextPacket gives them.
    static const char* const heads[] = {
        nullptr, "InputPacket", "TextPacket", "ReturnPacket", "ReturnTextPacket", "MessagePacket", "MenuPacket",
        "CallPacket", "InputNamePacket", "OutputNamePacket", "SyntaxPacket", "DisplayPacket",
        "DisplayEndPacket", "EvaluatePacket", "EnterTextPacket", "EnterExpressionPacket",
        "ReturnExpressionPacket", "SuspendPacket", "ResumePacket", "BeginDialogPacket", "EndDialogPacket",
        "InputStringPacket",
    };
    // Code 0 and codes past the table give nullptr, which ReadPacket reports as an error.
    if (code < 0 || code >= static_cast<int>(sizeof heads / sizeof heads[0])) return nullptr;
    return heads[code];
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

InstalledProgram::InstalledProgram() = default;

InstalledProgram::~InstalledProgram() {
    // A program still linked or not yet reaped is closed without a terminate request and then
    // waited for.
    if (link_ != nullptr || (pid_ > 0 && !reaped_)) {
        std::string ignored;
        Finish(false, ignored);
    }
}

bool InstalledProgram::Launch(const std::string& command, std::string& error) {
    // One object holds at most one program; once a launch has set pid_, a later Launch is refused.
    if (link_ != nullptr || pid_ > 0) {
        error = "this installation already has a program";
        return false;
    }
    // The command is placed between double quotes in the link options, so a quote inside it would
    // end the link name early.
    if (command.find('"') != std::string::npos) {
        error = "the program's command may not hold a double quote";
        return false;
    }
    command_ = command;
    environment_ = MLInitialize(nullptr);
    if (environment_ == nullptr) {
        error = "the link library could not be initialised";
        return false;
    }
    const std::string options = "-linkmode launch -linkname \"" + command + "\"";
    int code = 0;
    link_ = MLOpenString(environment_, options.c_str(), &code);
    if (link_ == nullptr) {
        error = "cannot launch " + command + ": " + MLErrorString(environment_, code);
        // On a failed open the environment is released and pid_ stays unset, so Launch can be
        // called again.
        MLDeinitialize(environment_);
        environment_ = nullptr;
        return false;
    }
    // The child's pid is kept so that the watchdog and Finish can kill and reap it.
    pid_ = static_cast<pid_t>(MLLaunchedProcess(link_));
    bool timedOut = false;
    const bool connected = ConnectWithin(timeout_, timedOut);
    if (!connected) {
        error = timedOut ? "cannot connect to " + command + ": it did not connect within " + Seconds(timeout_)
                         : LinkFailure(("cannot connect to " + command).c_str());
        std::string ignored;
        Finish(false, ignored);
        return false;
    }
    return true;
}

// MLConnect waits for the launched program to connect and gives up only when
// it ends; a watchdog ends it when it takes too long.
bool InstalledProgram::ConnectWithin(int milliseconds, bool& timedOut) {
    // Polls rather than waiting on a condition variable: timed waits of
    // 32-bit programs are not reliable under every emulator.
    std::atomic<bool> finished(false);
    std::atomic<bool> killed(false);
    const pid_t pid = pid_;
    // The watchdog checks finished every 5 ms; once the time runs out it kills the child, which
    // makes MLConnect return. The lambda captures locals by reference, so the join must happen
    // before they go out of scope.
    std::thread watchdog([&] {
        for (int waited = 0; waited < milliseconds; waited += 5) {
            if (finished.load()) return;
            SleepMilliseconds(5);
        }
        if (!finished.load() && pid > 0) {
            killed.store(true);
            kill(pid, SIGKILL);
        }
    });
    const int connected = MLConnect(link_);
    // finished is set before the join so the watchdog stops at its next check instead of sleeping
    // out the full time.
    finished.store(true);
    watchdog.join();
    // If the kill happened, the connection counts as failed even when MLConnect reported success
    // just before it.
    timedOut = killed.load();
    return connected != 0 && !timedOut;
}

bool InstalledProgram::Install(const std::string& command, std::string& error) {
    if (!Launch(command, error)) return false;
    if (ReadInstallation(error)) return true;
    std::string ignored;
    // A failed installation closes the link and reaps the program, so no half-installed program
    // stays running.
    Finish(false, ignored);
    return false;
}

bool InstalledProgram::ReadInstallation(std::string& error) {
    if (link_ == nullptr) {
        error = "no program was launched";
        return false;
    }
    // Every element, End included, is recorded in installation_. Strings are evaluated and
    // DefineExternal forms are added; anything else, or any read or evaluation failure, refuses
    // the whole installation.
    for (;;) {
        Expr element;
        if (!ReadExpression(element, timeout_, error)) {
            error = "installation of " + command_ + " failed: " + error;
            return false;
        }
        installation_.push_back(element);
        if (element.isSymbol("End")) break;
        bool ok = false;
        if (element.isString()) {
            ok = EvaluateInstallationString(element.text(), error);
        } else if (element.hasHead("DefineExternal")) {
            ok = AddDefinition(element, error);
        } else {
            error = "unexpected " + element.inputForm() + " in the installation";
        }
        if (!ok) {
            error = "installation of " + command_ + " refused: " + error;
            return false;
        }
    }
    if (definitions_.empty()) {
        error = "installation of " + command_ + " refused: it defines no function";
        return false;
    }
    // installed_ is what allows CallIndex to send calls.
    installed_ = true;
    return true;
}

bool InstalledProgram::EvaluateInstallationString(const std::string& text, std::string& error) {
    Expr statement;
    ExprParser parser(text);
    if (!parser.Parse(statement)) {
        error = "cannot read the installation string " + Expr::String(text).inputForm() + ": " + parser.error();
        return false;
    }
    std::vector<Expr> parts;
    // a; b; c is split into its parts and each is handled alone; the Null left by a trailing
    // semicolon is skipped.
    if (statement.hasHead("CompoundExpression")) {
        parts = statement.arguments();
    } else {
        parts.push_back(statement);
    }
    for (const Expr& part : parts) {
        if (part.isSymbol("Null")) continue;
        if (part.hasHead("Print")) {
            Note(Event::Kind::Print, PrintText(part.arguments()));
            continue;
        }
        // Apart from Print, the only statement accepted has the form sym::"tag" = "text", stored
        // under "sym::tag" for ShowMessage to look up.
        if (part.hasHead("Set", 2) && part[0].hasHead("MessageName", 2) && part[0][0].isSymbol() &&
            part[0][1].isString() && part[1].isString()) {
            messageTemplates_[part[0][0].text() + "::" + part[0][1].text()] = part[1].text();
            continue;
        }
        error = "the host cannot evaluate the installation string " + Expr::String(text).inputForm();
        return false;
    }
    return true;
}

bool InstalledProgram::AddDefinition(const Expr& definition, std::string& error) {
    // A definition needs two strings and an index in 0..INT32_MAX, so the cast to int below loses
    // nothing.
    if (!definition.hasHead("DefineExternal", 3) || !definition[0].isString() || !definition[1].isString() ||
        !definition[2].isInteger() || definition[2].integer() < 0 || definition[2].integer() > INT32_MAX) {
        error = "malformed definition " + definition.inputForm();
        return false;
    }
    const int index = static_cast<int>(definition[2].integer());
    // Indexes must be unique, because a call is sent by index alone.
    for (const ExternalDefinition& earlier : definitions_) {
        if (earlier.index() == index) {
            error = "index " + std::to_string(index) + " is defined twice";
            return false;
        }
    }
    ExternalDefinition d;
    if (!d.Define(definition[0].text(), definition[1].text(), index, error)) return false;
    definitions_.push_back(std::move(d));
    return true;
}

bool InstalledProgram::Defines(const std::string& name) const {
    for (const ExternalDefinition& d : definitions_) {
        if (d.name() == name) return true;
    }
    return false;
}

InstalledProgram::CallResult InstalledProgram::Call(const std::string& name, const std::vector<Expr>& arguments,
                                                    Expr& result, std::string& error) {
    // The first definition, in installation order, whose name matches and whose Match accepts the
    // arguments is called; Match builds the argument list that is sent.
    for (const ExternalDefinition& d : definitions_) {
        Expr packetArguments;
        if (d.name() != name || !d.Match(arguments, packetArguments)) continue;
        return CallIndex(d.index(), packetArguments, result, error) ? CallResult::Answered : CallResult::Failed;
    }
    // With no match the call stays unevaluated as name[arguments], and nothing is sent.
    result = Expr::Function(name, arguments);
    return CallResult::Unmatched;
}

bool InstalledProgram::CallIndex(int index, const Expr& argumentList, Expr& result, std::string& error) {
    if (!installed_ || link_ == nullptr) {
        error = "the program is not installed";
        return false;
    }
    if (broken_) {
        error = "the program did not answer an earlier call in time; uninstall it";
        return false;
    }
    // The packet sent is CallPacket[index, argumentList].
    if (!MLPutFunction(link_, "CallPacket", 2) || !MLPutInteger(link_, index)) {
        error = LinkFailure("cannot send the call");
        return false;
    }
    if (!PutExpr(link_, argumentList, error) || !EndPacket(error)) return false;
    return AwaitReturn(result, error);
}

bool InstalledProgram::AwaitReturn(Expr& result, std::string& error) {
    for (;;) {
        if (!WaitFor("answer", timeout_, error)) {
            // a late answer would be taken for the next call's
            broken_ = true;
            return false;
        }
        // Packets are served in a loop until a ReturnPacket arrives. An EvaluatePacket is read and
        // answered with a ReturnPacket, then waiting goes on; any other packet is noted and
        // skipped.
        const int code = MLNextPacket(link_);
        if (code == MLPacketNone) {
            error = LinkFailure("the link closed while waiting for the answer");
            return false;
        }
        if (code == MLPacketReturn) {
            if (!GetExpr(link_, result, error)) return false;
            MLNewPacket(link_);
            return true;
        }
        if (code == MLPacketEvaluate) {
            Expr request;
            const bool read = GetExpr(link_, request, error);
            // The rest of the request packet is skipped whether or not it was read, before the
            // read result is checked.
            MLNewPacket(link_);
            if (!read) return false;
            if (!Reply(EvaluateRequest(request), error)) return false;
            continue;
        }
        Note(Event::Kind::Note, "discarded a packet of code " + std::to_string(code) + " that the host does not serve");
        MLNewPacket(link_);
    }
}

Expr InstalledProgram::EvaluateRequest(const Expr& request) {
    // Only ToExpression of a string that parses to Message[sym::"tag", ...] is served: it is shown
    // as a message and answered with Null. Every other request is noted and answered with $Failed.
    if (request.hasHead("ToExpression", 1) && request[0].isString()) {
        Expr parsed;
        ExprParser parser(request[0].text());
        if (!parser.Parse(parsed)) {
            Note(Event::Kind::Note, "the host cannot read the evaluation request " + request[0].inputForm() + ": " +
                                        parser.error());
            return Expr::Symbol("$Failed");
        }
        if (parsed.hasHead("Message") && parsed.length() >= 1 && parsed[0].hasHead("MessageName", 2) &&
            parsed[0][0].isSymbol() && parsed[0][1].isString()) {
            return ShowMessage(parsed);
        }
    }
    Note(Event::Kind::Note, "the host cannot evaluate " + request.inputForm());
    return Expr::Symbol("$Failed");
}

Expr InstalledProgram::ShowMessage(const Expr& message) {
    const std::string name = message[0][0].text() + "::" + message[0][1].text();
    // The arguments after the message name fill the template.
    std::vector<Expr> arguments(message.arguments().begin() + 1, message.arguments().end());
    const auto found = messageTemplates_.find(name);
    // A template set during installation is used when present; otherwise MessageText receives
    // nullptr.
    const std::string text = found != messageTemplates_.end() ? MessageText(name, found->second, arguments)
                                                               : MessageText(name, nullptr, arguments);
    // The text is kept in messages_ and also queued as an event to be shown.
    messages_.push_back(text);
    Note(Event::Kind::Message, text);
    return Expr::Symbol("Null");
}

bool InstalledProgram::Reply(const Expr& answer, std::string& error) {
    if (!MLPutFunction(link_, "ReturnPacket", 1)) {
        error = LinkFailure("cannot answer the program's request");
        return false;
    }
    return PutExpr(link_, answer, error) && EndPacket(error);
}

// Without a link this gives false and sends nothing.
bool InstalledProgram::SendMessage(int code) { return link_ != nullptr && MLPutMessage(link_, code) != 0; }
bool InstalledProgram::Abort() { return SendMessage(MLMessageAbort); }
bool InstalledProgram::Interrupt() { return SendMessage(MLMessageInterrupt); }
bool InstalledProgram::Terminate() { return SendMessage(MLMessageTerminate); }

int InstalledProgram::Uninstall(std::string& error) { return Finish(true, error); }
int InstalledProgram::CloseLink(std::string& error) { return Finish(false, error); }

int InstalledProgram::Finish(bool terminate, std::string& error) {
    // Only Uninstall asks for termination, and the request goes out before the link is closed.
    if (link_ != nullptr) {
        if (terminate) {
            if (!SendMessage(MLMessageTerminate)) error = LinkFailure("cannot send the terminate request");
        }
        MLClose(link_);
        link_ = nullptr;
    }
    if (environment_ != nullptr) {
        MLDeinitialize(environment_);
        environment_ = nullptr;
    }
    installed_ = false;
    // Returns -1 when there is no child or it was already reaped, keeping any error set earlier.
    if (pid_ <= 0 || reaped_) {
        if (error.empty()) error = "no program to wait for";
        return -1;
    }
    const pid_t pid = pid_;
    // reaped_ is set before waiting, so the child is never waited for twice, even when this wait
    // fails.
    reaped_ = true;
    int status = 0;
    // waitpid is polled every 5 ms, retrying on EINTR; once about timeout_ ms have passed, the
    // child is killed and waited for with a blocking wait.
    for (long waited = 0;; waited += 5) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            error = "cannot wait for the program (process " + std::to_string(pid) + ")";
            return -1;
        }
        if (waited >= timeout_) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            error = "the program did not end within " + Seconds(timeout_) + " and was killed";
            return -1;
        }
        SleepMilliseconds(5);
    }
    // Only a normal exit yields a status; an end by signal gives -1 and its description.
    if (!WIFEXITED(status)) {
        error = "the program ended abnormally (" + DescribeStatus(status) + ")";
        return -1;
    }
    exitStatus_ = WEXITSTATUS(status);
    return exitStatus_;
}

bool InstalledProgram::WritePacket(const Expr& packet, std::string& error) {
    return WriteExpression(packet, error) && EndPacket(error);
}

bool InstalledProgram::WriteExpression(const Expr& expression, std::string& error) {
    if (link_ == nullptr) {
        error = "no link";
        return false;
    }
    return PutExpr(link_, expression, error);
}

bool InstalledProgram::EndPacket(std::string& error) {
    if (link_ == nullptr || !MLEndPacket(link_) || !MLFlush(link_)) {
        error = link_ == nullptr ? "no link" : LinkFailure("cannot send the packet");
        return false;
    }
    return true;
}

bool InstalledProgram::ReadPacket(Expr& packet, int milliseconds, std::string& error) {
    if (!WaitFor("packet", milliseconds, error)) return false;
    const int code = MLNextPacket(link_);
    // The code names the packet's head, e.g. code 3 gives ReturnPacket[...] holding the contents
    // read.
    const char* head = PacketHead(code);
    if (head == nullptr) {
        error = code == MLPacketNone ? LinkFailure("no packet") : "packet of unknown code " + std::to_string(code);
        return false;
    }
    // The packet's content runs up to its end, where reading fails.
    std::vector<Expr> contents;
    while (MLGetType(link_) != MLTypeError) {
        Expr element;
        if (!GetExpr(link_, element, error)) return false;
        contents.push_back(std::move(element));
    }
    // The error left by reading past the end is cleared before the link moves on to the next
    // packet.
    if (!MLClearError(link_) || !MLNewPacket(link_)) {
        error = LinkFailure("cannot read the packet");
        return false;
    }
    packet = Expr::Function(head, std::move(contents));
    return true;
}

bool InstalledProgram::ReadExpression(Expr& expression, int milliseconds, std::string& error) {
    if (!WaitFor("expression", milliseconds, error)) return false;
    return GetExpr(link_, expression, error);
}

bool InstalledProgram::WaitReadable(int milliseconds) {
    return link_ != nullptr && MLWaitReady(link_, milliseconds) != 0;
}

bool InstalledProgram::WaitFor(const char* what, int milliseconds, std::string& error) {
    if (link_ == nullptr) {
        error = "no link";
        return false;
    }
    // MLWaitReady waits up to the given milliseconds for data.
    if (MLWaitReady(link_, milliseconds)) return true;
    error = std::string("the program sent no ") + what + " within " + Seconds(milliseconds);
    return false;
}

std::string InstalledProgram::LinkFailure(const char* what) {
    std::string text = what;
    // The link's own error text is added when a link exists.
    if (link_ != nullptr) text += std::string(": ") + MLErrorMessage(link_);
    return text;
}

void InstalledProgram::Note(Event::Kind kind, const std::string& text) { events_.push_back(Event{kind, text}); }

std::vector<InstalledProgram::Event> InstalledProgram::TakeEvents() {
    // The swap hands over the queued events and leaves the queue empty, so each event is taken
    // only once.
    std::vector<Event> taken;
    taken.swap(events_);
    return taken;
}

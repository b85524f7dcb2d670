// A Velmora program launched and installed over a link, as the kernel's
// Install does it: the host reads the installation (evaluation strings,
// DefineExternal definitions, End), then sends call packets for the calls that
// match an installed pattern and serves the program's evaluation requests
// until each answer arrives. Nothing about the program's functions is built
// in: they come from the installation.
//
// Every wait has a timeout; when it runs out the call fails and the
// installation is no longer used for calls (uninstall it).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "Expr.h"
#include "ExternalDefinition.h"
#include "mathlink.h"

class InstalledProgram {
public:
    // What the host showed or noted while installing or serving a call, in
    // order: Print output, messages as the kernel shows them, and notes about
    // requests the host could not evaluate.
    struct Event {
        enum class Kind { Print, Message, Note };
        Kind kind;
        std::string text;
    };

    enum class CallResult { Answered, Unmatched, Failed };

    InstalledProgram();
    // Closes the link and reaps the program, killing it when it does not end.
    ~InstalledProgram();
    InstalledProgram(const InstalledProgram&) = delete;
    InstalledProgram& operator=(const InstalledProgram&) = delete;

    void SetTimeout(int milliseconds) { timeout_ = milliseconds; }
    int timeout() const { return timeout_; }

    // Launches `command` (the program's path, then its arguments) and reads
    // its installation. On failure error says why, and the program is
    // terminated and reaped.
    bool Install(const std::string& command, std::string& error);
    // Launches only, for tests that read the installation raw.
    bool Launch(const std::string& command, std::string& error);
    // Reads the installation of a launched program.
    bool ReadInstallation(std::string& error);

    bool installed() const { return installed_; }
    const std::string& command() const { return command_; }
    // The installation's elements as they arrived, End included.
    const std::vector<Expr>& installation() const { return installation_; }
    const std::vector<ExternalDefinition>& definitions() const { return definitions_; }
    bool Defines(const std::string& name) const;
    // Message templates that installation strings defined, by "symbol::tag".
    const std::map<std::string, std::string>& messageTemplates() const { return messageTemplates_; }

    // Calls an installed function. Unmatched: no installed pattern matches, and
    // result is the call itself, unevaluated. Failed: error says why.
    CallResult Call(const std::string& name, const std::vector<Expr>& arguments, Expr& result, std::string& error);
    // Sends CallPacket[index, argumentList] and waits for the answer.
    bool CallIndex(int index, const Expr& argumentList, Expr& result, std::string& error);
    // Serves the program's requests until its ReturnPacket arrives.
    bool AwaitReturn(Expr& result, std::string& error);

    // Out-of-band requests; they can be sent at any moment.
    bool Abort();
    bool Interrupt();
    bool Terminate();

    // Sends the terminate request, closes the link and waits for the program:
    // its exit status, or -1 with error set.
    int Uninstall(std::string& error);
    // Closes the link without a terminate request and waits for the program.
    int CloseLink(std::string& error);
    // The program's exit status once it has been reaped, else -1.
    int exitStatus() const { return exitStatus_; }
    // The launched program's process id, also after it was reaped; 0 before.
    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }

    // Raw access for tests. WritePacket writes the expression and ends the
    // packet; ReadPacket reads the next packet whole, as the packet expression
    // (a bare expression arrives as ReturnPacket[expression]); false on
    // timeout or link failure, with error set.
    bool WritePacket(const Expr& packet, std::string& error);
    bool WriteExpression(const Expr& expression, std::string& error);
    bool EndPacket(std::string& error);
    bool ReadPacket(Expr& packet, int milliseconds, std::string& error);
    bool ReadExpression(Expr& expression, int milliseconds, std::string& error);
    // Whether something arrives within the time (the program answered, or the
    // link closed).
    bool WaitReadable(int milliseconds);
    MLink* link() { return link_; }

    std::vector<Event> TakeEvents();
    // All messages shown so far, as the kernel shows them.
    const std::vector<std::string>& messages() const { return messages_; }

private:
    bool ConnectWithin(int milliseconds, bool& timedOut);
    bool EvaluateInstallationString(const std::string& text, std::string& error);
    bool AddDefinition(const Expr& definition, std::string& error);
    // Evaluates an EvaluatePacket's content as the kernel would, as far as the
    // host can: the answer to send back in a ReturnPacket.
    Expr EvaluateRequest(const Expr& request);
    Expr ShowMessage(const Expr& message);
    bool Reply(const Expr& answer, std::string& error);
    bool WaitFor(const char* what, int milliseconds, std::string& error);
    std::string LinkFailure(const char* what);
    bool SendMessage(int code);
    // Closes the link and reaps the program; kills it after the timeout.
    int Finish(bool terminate, std::string& error);
    void Note(Event::Kind kind, const std::string& text);

    int timeout_ = 60000;
    std::string command_;
    MLEnvironment environment_ = nullptr;
    MLink* link_ = nullptr;
    pid_t pid_ = 0;
    bool reaped_ = false;
    int exitStatus_ = -1;
    bool installed_ = false;
    bool broken_ = false;
    std::vector<Expr> installation_;
    std::vector<ExternalDefinition> definitions_;
    std::map<std::string, std::string> messageTemplates_;
    std::vector<Event> events_;
    std::vector<std::string> messages_;
};

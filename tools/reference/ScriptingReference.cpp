/*
 * Produces the script reference page: fixed prose and the generated note, then the callbacks,
 * natives and format texts sections, appended to one string in that order. Callback rows come from
 * kScriptCallbacks and kFilterScriptOwnPublics, each callback's C++ parameter list rewritten as a
 * script declares it and its fsRule and gmKind fields turned into prose. Native rows come from
 * ScriptNativeLibraries, regrouped so the VM libraries lead, each family's rows sorted by name,
 * behind a contents list whose links match the family headings. A row without its documentation is
 * named in `missing` but still printed.
 */
#include "tools/reference/ScriptingReference.h"

#include <algorithm>
#include <string_view>

#include "server/hosts/ScriptHostEnv.h"
#include "server/runtime/ScriptCallbacks.h"
#include "tools/reference/MarkdownText.h"

namespace velt::reference {

namespace {

// Strips blanks and parentheses from both ends, any number of them: "(int32_t playerid)" gives
// "int32_t playerid".
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '(')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == ')')) text.remove_suffix(1);
    return text;
}

// "(int32_t playerid, float amount, const char* text)" -> "playerid, Float:amount, text[]": the
// callback table's C++ parameters as a script declares them.
std::string ScriptParams(std::string_view params) {
    // The outer parentheses go first; "()" trims to nothing and the loop never runs, giving an
    // empty list.
    params = Trim(params);
    std::string out;
    while (!params.empty()) {
        const size_t comma = params.find(',');
        const std::string_view one = Trim(params.substr(0, comma));
        // Without a further comma the rest is the last parameter, and emptying `params` ends the
        // loop.
        params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
        // The name starts after the last blank or star: "const char* text" splits into "const
        // char* " and "text". With neither, npos + 1 wraps to 0, so the type is empty and the
        // whole piece is the name.
        const size_t blank = one.find_last_of(" *");
        const std::string_view type = one.substr(0, blank + 1);
        const std::string_view name = one.substr(blank + 1);
        if (!out.empty()) out += ", ";
        // The tests are substring searches in this order: any type mentioning char becomes an
        // array, then float gets the Float: tag, and every other type, ints and pointers alike,
        // leaves the bare name.
        if (type.find("char") != std::string_view::npos) {
            out += std::string(name) + "[]";
        } else if (type.find("float") != std::string_view::npos) {
            out += "Float:" + std::string(name);
        } else {
            out += name;
        }
    }
    return out;
}

// Describes how the filterscripts run for this callback and what an absent public counts as. For
// StopAtZero with fsInitial 1 this gives "in slot order until one returns 0; 1 when none has it".
std::string FilterScriptRule(const ScriptCallbackInfo& info) {
    std::string rule;
    switch (info.fsRule) {
        case FsRule::StopAtZero: rule = "in slot order until one returns 0"; break;
        case FsRule::StopAtNonZero: rule = "in slot order until one returns non-zero"; break;
        case FsRule::AllLast: rule = "all; the last result counts"; break;
        case FsRule::AllVeto: rule = "all; 0 when any returned 0"; break;
        // Returns at once, so this rule alone carries no fsInitial suffix.
        case FsRule::AllAlwaysOne: return "all; always 1";
    }
    return rule + "; " + std::to_string(info.fsInitial) + " when none has it";
}

// Only Plain, Chat and PlayerTest quote gmInitial, the result the text gives for a gamemode
// without the public.
std::string GameModeRule(const ScriptCallbackInfo& info) {
    const std::string initial = std::to_string(info.gmInitial);
    switch (info.gmKind) {
        case GmKind::None: return "raised by the gamemode's own load or unload";
        case GmKind::Plain:
        // Plain and Chat read the same here; the page does not tell them apart.
        case GmKind::Chat: return "its result; " + initial + " without the public";
        case GmKind::PlayerTest: return "only for a connected player; its result, else " + initial;
        case GmKind::IgnoreResult: return "result not used";
    }
    // Reached only for a gmKind outside the cases above, leaving the cell empty.
    return "";
}

void AppendCallbacks(std::string& out, std::vector<std::string>& missing) {
    out += "## Callbacks\n\n";
    out +=
        "Publics the server runs when something happens, in the filterscripts (slots 0 to 15) and the "
        "gamemode; unless said otherwise the filterscripts run first. \"Filterscripts\" and \"Gamemode\" "
        "say which scripts run and what each side's result is; the raising code combines the two.\n\n";
    out += "| Callback | When, and what its result does | Filterscripts | Gamemode |\n";
    out += "|---|---|---|---|\n";
    // Every entry of the callback table gets a row whatever its doc; the signature is wrapped in
    // Code so a pipe inside it cannot end the cell.
    for (const ScriptCallbackInfo& info : kScriptCallbacks) {
        // Only the doc text is checked; the two rule cells come from enum fields, not from doc
        // text.
        if (info.doc == nullptr || info.doc[0] == '\0')
            missing.push_back(std::string("callback ") + info.name);
        out += "| " + Code(std::string(info.name) + "(" + ScriptParams(info.params) + ")") + " | " +
               Cell(info.doc != nullptr ? info.doc : "") + " | " + Cell(FilterScriptRule(info)) + " | " +
               Cell(GameModeRule(info)) + " |\n";
    }
    // These publics take no arguments, and their two rule cells are fixed text rather than derived
    // from a rule field.
    for (const ScriptOwnPublicInfo& info : kFilterScriptOwnPublics) {
        if (info.doc == nullptr || info.doc[0] == '\0')
            missing.push_back(std::string("callback ") + info.name);
        out += "| " + Code(std::string(info.name) + "()") + " | " +
               Cell(info.doc != nullptr ? info.doc : "") +
               " | that filterscript alone; result not used | not raised |\n";
    }
    out += "\n";
}

// Copies the libraries and reorders them: those whose name ends in "Library" come first, the rest
// follow in byte order of their names.
std::vector<ScriptNativeLibrary> SortedLibraries() {
    std::vector<ScriptNativeLibrary> libraries = ScriptNativeLibraries();
    // The machine's own libraries first, as they are bound; the server's families by name.
    const auto isMachine = [](const ScriptNativeLibrary& l) {
        return std::string_view(l.name).ends_with("Library");
    };
    std::stable_sort(libraries.begin(), libraries.end(),
                     [&](const ScriptNativeLibrary& a, const ScriptNativeLibrary& b) {
                         if (isMachine(a) != isMachine(b)) return isMachine(a);
                         // Two VM libraries compare as equal, so stable_sort keeps them in the
                         // order ScriptNativeLibraries gives.
                         if (isMachine(a)) return false;
                         // Byte order: every capital sorts before any small letter.
                         return std::string_view(a.name) < std::string_view(b.name);
                     });
    return libraries;
}

// Heading and contents link both come from this title, so their anchors match. For a VM library
// the first WordsOf pass leaves a capital first letter; it is lowered and the words rebuilt before
// "VM " goes in front.
std::string LibraryTitle(const ScriptNativeLibrary& library) {
    std::string title = WordsOf(library.name);
    // "CoreLibrary" -> "VM core library"
    if (std::string_view(library.name).ends_with("Library"))
        title = "VM " + WordsOf(std::string(1, char(title[0] - 'A' + 'a')) + title.substr(1));
    return title;
}

void AppendNatives(std::string& out, std::vector<std::string>& missing) {
    const std::vector<ScriptNativeLibrary> libraries = SortedLibraries();
    // Counted over the same list printed below, so the total and the family count describe exactly
    // the rows that follow.
    size_t total = 0;
    for (const ScriptNativeLibrary& library : libraries) total += library.rows.size();

    out += "## Natives\n\n";
    out += std::to_string(total) + " natives in " + std::to_string(libraries.size()) +
           " families. A native a script uses that the server (or a plugin) does not have keeps the script "
           "from running; the log names it when the script loads.\n\n";
    for (const ScriptNativeLibrary& library : libraries) {
        const std::string title = LibraryTitle(library);
        // AnchorOf of the same title the heading below uses, so each link reaches its family: "VM
        // core library" links to #vm-core-library.
        out += "- [" + title + "](#" + AnchorOf(title) + ") (" + std::to_string(library.rows.size()) + ")\n";
    }
    out += "\n";

    for (const ScriptNativeLibrary& library : libraries) {
        // Sorted on a copy, so the library's own table keeps its order.
        std::vector<DocumentedNative> rows(library.rows.begin(), library.rows.end());
        std::sort(rows.begin(), rows.end(), [](const DocumentedNative& a, const DocumentedNative& b) {
            return std::string_view(a.name) < std::string_view(b.name);
        });
        out += "### " + LibraryTitle(library) + "\n\n";
        out += "| Native | Returns |\n";
        out += "|---|---|\n";
        for (const DocumentedNative& row : rows) {
            // A null params counts as undocumented but an empty one does not, so a native without
            // arguments is documented with ""; the result must be non-empty.
            if (row.params == nullptr || row.result == nullptr || row.result[0] == '\0')
                missing.push_back(std::string("native ") + row.name);
            out += "| " +
                   Code(std::string(row.name) + "(" + (row.params != nullptr ? row.params : "") + ")") +
                   " | " + Cell(row.result != nullptr ? row.result : "") + " |\n";
        }
        out += "\n";
    }
}

// The format engine's conversions, as format and printf take them (server/natives/ScriptFormat.h).
void AppendFormatTexts(std::string& out) {
    // Unlike the other sections this one reads no table: the text is fixed here and adds nothing
    // to `missing`.
    out += "## Format texts\n\n";
    out +=
        "`format` and `printf` build a text from a format text and the values after it, each passed by "
        "address. A `%` starts a conversion, written `%[flags][width][.precision]letter`:\n\n";
    out += "| Conversion | Takes | Writes |\n";
    out += "|---|---|---|\n";
    out += "| `%d`, `%i` | an integer | its decimal digits, \"-\" before a negative one |\n";
    out +=
        "| `%x`, `%h` | an integer | its hexadecimal digits in capitals, without \"0x\" (-1 gives FFFFFFFF) "
        "|\n";
    out += "| `%b` | an integer | its binary digits |\n";
    out +=
        "| `%f` | a float | the integer part, \".\" and precision digits (6 without a precision, no \".\" "
        "for "
        "0), cut rather than rounded: `%.2f` of 1.999 gives 1.99; NaN gives NaN, a magnitude beyond "
        "2147483647 keeps 2147483647 as its integer part |\n";
    out += "| `%s` | a text | the text; a precision cuts it to that many characters |\n";
    out +=
        "| `%q` | a text | the text for SQL, every ' doubled (`it's` gives `it''s`); an empty text writes "
        "nothing at all |\n";
    out += "| `%c` | a character | that one character |\n";
    out += "| `%%` | nothing | one % |\n";
    out +=
        "| any other character | nothing | the character itself: `%z` writes z, and its flags, width and "
        "precision are dropped |\n\n";
    out +=
        "Flags: `0` pads numbers with zeros instead of blanks; `-` is taken and does nothing (texts are "
        "always left-aligned, numbers right-aligned). Width: digits, or `*` to take it from the next "
        "argument. A number "
        "is padded in front up to the width, which counts the digits of `%d` alone (`%05d` of -3 gives "
        "\"-00003\", `%5d` a minus sign, four blanks and 3) and the integer part with its sign for `%f` "
        "(`%05.2f` of "
        "-1.5 gives \"000-1.50\"); a text is padded behind. Precision: `.` then digits, or `*` to take it "
        "from the next argument: the digits after the point of `%f` and the most characters of `%s` and "
        "`%q`; the other "
        "conversions ignore it. One number's text, padding included, is at most 64 characters.\n\n";
    out +=
        "A conversion with no value left writes nothing; a `%` at the very end writes \"%\". The whole text "
        "is cut at 4095 characters, and `format` writes at most len - 1 of them. A value passed instead "
        "of its address (see above) prints as whatever the script holds at that address, or not at "
        "all.\n\n";
}

}  // namespace

// The note follows the introduction, and the three sections must stay in this order because the
// trim at the end relies on the last one ending in a blank line.
std::string ScriptingReference(std::vector<std::string>& missing) {
    std::string out =
        "# Script reference\n\n"
        "What a gamemode, filterscript or plugin author can call and define in scripts of `velt-server`. "
        "Arguments are cells: `Float:x` holds a float, `&x` is a reference the native writes into, `x[]` "
        "is an array or a text (`const` when the native only reads it), `...` further arguments and "
        "`x = v` the value a script usually passes. Ids are 16-bit: 0xFFFF (65535) means none. A native "
        "called with fewer arguments than it needs does not run at all: it returns what it returns on "
        "failure, and the log says \"SCRIPT: Bad parameter count (given < needed): name\" (a VM library "
        "native needs every argument it declares, those with a default too). The server's own natives "
        "(all but the VM libraries) also write all of their references and arrays or none: when one lies "
        "outside the script, nothing is written and the result is 0.\n\n";
    // What an author of a first script in assembly cannot learn from the table rows alone.
    out +=
        "The `...` arguments go by address: for each the script passes the address of a cell that holds "
        "the value, never the value itself (a script compiler does so on its own; in assembly, `push.adr` "
        "for an argument or local variable, `push.c` for a data label). A value passed in its place is "
        "taken for an address, and the native prints or passes whatever lies there, or nothing, without "
        "an error.\n\n";
    out +=
        "`x = v` is the default a script compiler fills in for an argument a call leaves out; the server "
        "sees only the arguments pushed. In assembly (`tools/vmasm`) every argument is pushed by hand, "
        "those with a default too, and counted in the argument size pushed before `sysreq.c`: "
        "`strcmp` takes 4 arguments, `floatcos` 2. A call of the script's own function is pushed the same "
        "way: its arguments last to first, then their size in bytes (`push.c 0` for none), then `call`; the "
        "function's `retn` drops both. Without the size the run ends in an error such as \"Stack "
        "underflow\" or \"Invalid memory access\", and the log names only the public that ran "
        "(`tools/vmasm/README.md` shows a call).\n\n";
    out +=
        "Colours (`color`, `hovercolor`, `flashcolor` ...) are written 0xRRGGBBAA: red in the highest byte, "
        "then green and blue, and alpha in the lowest (0xFF opaque, 0x00 invisible), so 0xFF0000FF is "
        "opaque red. Object materials are the exception: `materialcolor` (SetObjectMaterial, "
        "SetPlayerObjectMaterial), `materialcolor1` and `materialcolor2` (SetPlayerAttachedObject) and a "
        "material text's `fontcolor` and `backcolor` are written 0xAARRGGBB, alpha first. Vehicle colours "
        "(`color1`, `color2`) are numbers of the game's vehicle colour list, not RGBA values.\n\n";
    out += std::string(kGeneratedNote) + "\n\n";
    AppendCallbacks(out, missing);
    AppendNatives(out, missing);
    AppendFormatTexts(out);
    // AppendFormatTexts ends with "\n\n"; dropping one character leaves the single final newline.
    out.pop_back();  // one newline at the end of the file
    return out;
}

}  // namespace velt::reference

// uiatree: what a screen reader finds in a window, asked through UI Automation from another process.
//
//   uiatree.exe TITLE [SECONDS]
//
// Waits up to SECONDS (10) for a visible top-level window titled TITLE, asks it for its UI Automation
// provider (WM_GETOBJECT with UiaRootObjectId, as the UI Automation core does), then prints the window's
// element and its descendants, one a line: two spaces for each level, the control type, the name in
// quotes, and "read-only" where the element's Value pattern says so. Wine 10 serves no text of the Value
// or Text patterns, but names, control types, the tree and that flag.
// Exit status: 0 the tree was printed; 2 no such window; 3 the window hands out no provider; 4 the client
// API failed.
#include <cstdio>
#include <ole2.h>
#include <string>
#include <uiautomation.h>
#include <windows.h>

namespace {

constexpr int kMaxDepth = 12;

std::string utf8(const wchar_t *text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

// A name on one line: a backslash doubled, line breaks and other control characters as \n, \r or \xNN.
std::string quoted(BSTR text)
{
    std::string out = "\"";
    for (const unsigned char c : text ? utf8(text, int(SysStringLen(text))) : std::string()) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

const char *controlTypeName(CONTROLTYPEID id)
{
    switch (id) {
    case UIA_ButtonControlTypeId:
        return "Button";
    case UIA_CheckBoxControlTypeId:
        return "CheckBox";
    case UIA_RadioButtonControlTypeId:
        return "RadioButton";
    case UIA_EditControlTypeId:
        return "Edit";
    case UIA_TextControlTypeId:
        return "Text";
    case UIA_DocumentControlTypeId:
        return "Document";
    case UIA_WindowControlTypeId:
        return "Window";
    case UIA_PaneControlTypeId:
        return "Pane";
    case UIA_GroupControlTypeId:
        return "Group";
    case UIA_MenuBarControlTypeId:
        return "MenuBar";
    case UIA_MenuControlTypeId:
        return "Menu";
    case UIA_MenuItemControlTypeId:
        return "MenuItem";
    case UIA_StatusBarControlTypeId:
        return "StatusBar";
    case UIA_ScrollBarControlTypeId:
        return "ScrollBar";
    case UIA_ImageControlTypeId:
        return "Image";
    case UIA_TitleBarControlTypeId:
        return "TitleBar";
    default:
        return "Other";
    }
}

// Wine serves GetCurrentPropertyValueEx; GetCurrentPropertyValue is a stub there.
bool readOnly(IUIAutomationElement *element)
{
    VARIANT value;
    VariantInit(&value);
    const bool result =
        SUCCEEDED(element->GetCurrentPropertyValueEx(UIA_ValueIsReadOnlyPropertyId, FALSE, &value)) &&
        value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;
    VariantClear(&value);
    return result;
}

bool print(IUIAutomationCondition *everything, IUIAutomationElement *element, int depth)
{
    CONTROLTYPEID type = 0;
    BSTR name = nullptr;
    if (FAILED(element->get_CurrentControlType(&type)) || FAILED(element->get_CurrentName(&name)))
        return false;
    std::printf("%*s%s %s%s\n", depth * 2, "", controlTypeName(type), quoted(name).c_str(),
                readOnly(element) ? " read-only" : "");
    SysFreeString(name);
    if (depth >= kMaxDepth)
        return true;
    // Wine's FindAll fails on an element without children of its own (a leaf of Qt's tree).
    IUIAutomationElementArray *children = nullptr;
    if (FAILED(element->FindAll(TreeScope_Children, everything, &children)) || !children)
        return true;
    int count = 0;
    children->get_Length(&count);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        IUIAutomationElement *child = nullptr;
        if (SUCCEEDED(children->GetElement(i, &child)) && child) {
            ok = print(everything, child, depth + 1);
            child->Release();
        }
    }
    children->Release();
    return ok;
}

HWND findWindow(const wchar_t *title, int seconds)
{
    for (int tries = 0; tries < seconds * 10; ++tries) {
        const HWND window = FindWindowW(nullptr, title);
        if (window && IsWindowVisible(window))
            return window;
        Sleep(100);
    }
    return nullptr;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: uiatree TITLE [SECONDS]\n");
        return 1;
    }
    const HWND window = findWindow(argv[1], argc > 2 ? _wtoi(argv[2]) : 10);
    if (!window) {
        std::printf("no window titled \"%s\"\n", utf8(argv[1], -1).c_str());
        return 2;
    }
    // A program without a provider answers 0, and a screen reader finds only the window's frame.
    DWORD_PTR provider = 0;
    if (!SendMessageTimeoutW(window, WM_GETOBJECT, 0, LPARAM(UiaRootObjectId), SMTO_ABORTIFHUNG, 5000,
                             &provider) ||
        provider == 0) {
        std::printf("the window hands out no UI Automation provider\n");
        return 3;
    }

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 4;
    IUIAutomation *automation = nullptr;
    IUIAutomationCondition *everything = nullptr;
    IUIAutomationElement *root = nullptr;
    int status = 4;
    if (SUCCEEDED(CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation,
                                   reinterpret_cast<void **>(&automation))) &&
        SUCCEEDED(automation->CreateTrueCondition(&everything)) &&
        SUCCEEDED(automation->ElementFromHandle(window, &root)) && root)
        status = print(everything, root, 0) ? 0 : 4;
    if (status != 0)
        std::printf("the UI Automation client API failed\n");
    std::fflush(stdout);
    if (root)
        root->Release();
    if (everything)
        everything->Release();
    if (automation)
        automation->Release();
    CoUninitialize();
    return status;
}

// The dialog layer beneath kwel::core::file_dialogs: plain NFD_ functions that run open, save and folder
// panels on the main thread, pick an owner window, manage the activation policy and log each step.
// Every text is UTF-8; each function with N in its name has a U8 twin that behaves the same.
#pragma once

#include <cstddef>
#include <cstdint>

enum nfd_result : int { NFD_ERROR = 0, NFD_OKAY = 1, NFD_CANCEL = 2 };

struct nfd_filter_item {
    const char* name;  // shown name
    const char* spec;  // extensions without dots, separated by commas, e.g. "tn4,qel,qelp"
};

constexpr uint64_t NFD_WINDOW_HANDLE_TYPE_UNSET = 0;
constexpr uint64_t NFD_WINDOW_HANDLE_TYPE_NATIVE = 2;  // the shell's window (an opaque pointer)

struct nfd_window_handle {
    uint64_t type = NFD_WINDOW_HANDLE_TYPE_UNSET;
    void* handle = nullptr;
};

struct nfd_open_args {
    const nfd_filter_item* filter_list = nullptr;
    uint32_t filter_count = 0;
    const char* default_path = nullptr;
    nfd_window_handle parent_window;
};

struct nfd_save_args {
    const nfd_filter_item* filter_list = nullptr;
    uint32_t filter_count = 0;
    const char* default_path = nullptr;
    const char* default_name = nullptr;
    nfd_window_handle parent_window;
};

struct nfd_pick_folder_args {
    const char* default_path = nullptr;
    nfd_window_handle parent_window;
};

struct nfd_path_set;  // the paths of a multiple-selection panel, held until NFD_PathSet_Free
struct nfd_path_set_enum {
    const nfd_path_set* set = nullptr;
    uint32_t next = 0;
};

nfd_result NFD_Init();
void NFD_Quit();

// Paths handed out are malloc'd copies: free them with NFD_FreePathN. The version is not examined.
nfd_result NFD_OpenDialogN_With_Impl(size_t version, char** out_path, const nfd_open_args* args);
nfd_result NFD_SaveDialogN_With_Impl(size_t version, char** out_path, const nfd_save_args* args);
nfd_result NFD_PickFolderN_With_Impl(size_t version, char** out_path, const nfd_pick_folder_args* args);
nfd_result NFD_OpenDialogMultipleN_With_Impl(size_t version, const nfd_path_set** out_paths,
                                             const nfd_open_args* args);
nfd_result NFD_PickFolderMultipleN_With_Impl(size_t version, const nfd_path_set** out_paths,
                                             const nfd_pick_folder_args* args);

// The same panels without an owner, arguments one by one.
nfd_result NFD_OpenDialogN(char** out_path, const nfd_filter_item* filter_list, uint32_t filter_count,
                           const char* default_path);
nfd_result NFD_SaveDialogN(char** out_path, const nfd_filter_item* filter_list, uint32_t filter_count,
                           const char* default_path, const char* default_name);
nfd_result NFD_PickFolderN(char** out_path, const char* default_path);
nfd_result NFD_OpenDialogMultipleN(const nfd_path_set** out_paths, const nfd_filter_item* filter_list,
                                   uint32_t filter_count, const char* default_path);
nfd_result NFD_PickFolderMultipleN(const nfd_path_set** out_paths, const char* default_path);

void NFD_FreePathN(char* path);

nfd_result NFD_PathSet_GetCount(const nfd_path_set* set, uint32_t* count);
nfd_result NFD_PathSet_GetPathN(const nfd_path_set* set, uint32_t index, char** out_path);
void NFD_PathSet_FreePathN(const char* path);
void NFD_PathSet_Free(const nfd_path_set* set);
nfd_result NFD_PathSet_GetEnum(const nfd_path_set* set, nfd_path_set_enum* out_enum);
void NFD_PathSet_FreeEnum(nfd_path_set_enum* set_enum);
// Gives the next path, or null (still ok) after the last one.
nfd_result NFD_PathSet_EnumNextN(nfd_path_set_enum* set_enum, char** out_path);

// The last error ("Failed to set activation policy.", "NFDi_Malloc failed.", "Dialog provider failed.")
// or null; a later success does not clear it.
const char* NFD_GetError();
void NFD_ClearError();

// UTF-8 twins.
inline nfd_result NFD_OpenDialogU8_With_Impl(size_t v, char** out, const nfd_open_args* a) {
    return NFD_OpenDialogN_With_Impl(v, out, a);
}
inline nfd_result NFD_SaveDialogU8_With_Impl(size_t v, char** out, const nfd_save_args* a) {
    return NFD_SaveDialogN_With_Impl(v, out, a);
}
inline nfd_result NFD_PickFolderU8_With_Impl(size_t v, char** out, const nfd_pick_folder_args* a) {
    return NFD_PickFolderN_With_Impl(v, out, a);
}
inline nfd_result NFD_OpenDialogMultipleU8_With_Impl(size_t v, const nfd_path_set** out,
                                                     const nfd_open_args* a) {
    return NFD_OpenDialogMultipleN_With_Impl(v, out, a);
}
inline nfd_result NFD_PickFolderMultipleU8_With_Impl(size_t v, const nfd_path_set** out,
                                                     const nfd_pick_folder_args* a) {
    return NFD_PickFolderMultipleN_With_Impl(v, out, a);
}
inline nfd_result NFD_OpenDialogU8(char** out, const nfd_filter_item* f, uint32_t n, const char* d) {
    return NFD_OpenDialogN(out, f, n, d);
}
inline nfd_result NFD_SaveDialogU8(char** out, const nfd_filter_item* f, uint32_t n, const char* d,
                                   const char* name) {
    return NFD_SaveDialogN(out, f, n, d, name);
}
inline nfd_result NFD_PickFolderU8(char** out, const char* d) {
    return NFD_PickFolderN(out, d);
}
inline nfd_result NFD_OpenDialogMultipleU8(const nfd_path_set** out, const nfd_filter_item* f, uint32_t n,
                                           const char* d) {
    return NFD_OpenDialogMultipleN(out, f, n, d);
}
inline nfd_result NFD_PickFolderMultipleU8(const nfd_path_set** out, const char* d) {
    return NFD_PickFolderMultipleN(out, d);
}
inline void NFD_FreePathU8(char* path) {
    NFD_FreePathN(path);
}
inline nfd_result NFD_PathSet_GetPathU8(const nfd_path_set* s, uint32_t i, char** out) {
    return NFD_PathSet_GetPathN(s, i, out);
}
inline void NFD_PathSet_FreePathU8(const char* path) {
    NFD_PathSet_FreePathN(path);
}
inline nfd_result NFD_PathSet_EnumNextU8(nfd_path_set_enum* e, char** out) {
    return NFD_PathSet_EnumNextN(e, out);
}

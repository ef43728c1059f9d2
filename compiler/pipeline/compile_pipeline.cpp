// The compile pipeline: the front end builds the entry blocks, the bytecode generator links
// the program's bytecode, the code generator translates it and the writer lays out and
// writes the image. Every exit goes through free_compiler_state.
#include "compiler/pipeline/compile_pipeline.h"
#include "compiler/pipeline/layer_image_writer.h"
#include "compiler/bytecode/bytecode.h"
#include "compiler/amd64/amd64.h"
#include "foundation/log.h"

// An entry block's first instruction, from its byte offset in the bytecode to its code offset.
static b8 entry_code_offset(u32* offset) {
    Dynamic_Array* bytecode = &global_compiler_state.bytecode;
    u64 index = *offset / sizeof(Bytecode_Instruction);
    if (*offset % sizeof(Bytecode_Instruction) != 0 || index >= bytecode->count) {
        print_error("Internal compiler error: an entry block starts off the bytecode's records.");
        return false;
    }
    *offset = (u32)((Bytecode_Instruction*)bytecode->data)[index].code_start;
    return true;
}

// Every instruction becomes machine code with its jumps and calls patched, the entries
// become code offsets, and the writer lays out the image and writes it when asked. An image
// that cannot be laid out fails the compile, so the layer that is loaded stays.
static b8 make_machine_code(String path, Version_Info* version, u32 syntax_offset, u32 events_offset,
                            u32 on_load_offset, u8 entry_flags, b8 write_file, b8* written) {
    Amd64_Output output = {};
    b8 ok = amd64_translate_bytecode(&global_compiler_state.bytecode, &output) &&
            (!(entry_flags & LAYER_IMAGE_HAS_SYNTAX) || entry_code_offset(&syntax_offset)) &&
            (!(entry_flags & LAYER_IMAGE_HAS_EVENTS) || entry_code_offset(&events_offset)) &&
            (!(entry_flags & LAYER_IMAGE_HAS_ON_LOAD) || entry_code_offset(&on_load_offset)) &&
            output_amd64_file(&path, syntax_offset, events_offset, on_load_offset, entry_flags, version, output.code,
                              output.data_relocations, output.foreign_call_slots, write_file, written);
    amd64_free_output(&output);
    return ok;
}

// One line in the log for a failed compile, beside the one a success leaves: the first
// report's place and message, its line breaks as blanks, so a start that went wrong can be
// read from the log alone.
static void log_failed_compile(u8* path, u64 length) {
    if (compile_errors.count == 0) {
        add_log(nullptr, LOG_ERROR, "Failed to compile custom layer from '%.*s'.", (int)length, (char*)path);
        return;
    }
    Compile_Error* first = (Compile_Error*)compile_errors.data;
    u8 message[COMPILE_ERROR_TEXT_SIZE];
    u32 count = first->message_length;
    for (u32 i = 0; i < count; i++) {
        u8 c = first->message[i];
        message[i] = c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    }
    while (count > 0 && message[count - 1] == ' ') count--;
    if (first->line) {
        add_log(nullptr, LOG_ERROR, "Failed to compile custom layer from '%.*s': %.*s:%u: %.*s", (int)length,
                (char*)path, (int)first->path_length, (char*)first->path, first->line, (int)count, (char*)message);
    } else {
        add_log(nullptr, LOG_ERROR, "Failed to compile custom layer from '%.*s': %.*s", (int)length, (char*)path,
                (int)count, (char*)message);
    }
}

b8 compile_layer(u8* path, u64 length, Version_Info* version, b8 write_file, Compiled_Layer_Image* image) {
    *image = {};
    u32 syntax_offset = 0, events_offset = 0, on_load_offset = 0;
    u8 entry_flags = 0;
    b8 ok = compile_front_end(path, length, true, String{}) &&
            make_bytecode_from_state(&syntax_offset, &events_offset, &on_load_offset, &entry_flags);
    if (ok && global_compiler_state.target_platform == TARGET_PLATFORM_AMD64) {
        ok = make_machine_code(String{path, (s64)length}, version, syntax_offset, events_offset, on_load_offset,
                               entry_flags, write_file, &image->written);
        if (ok) {
            image->data = compiler_output_memory.memory;
            image->size = compiler_output_memory.used;
        }
    }
    free_compiler_state();
    if (!ok) log_failed_compile(path, length);
    return ok;
}

b8 compile_from_file(u8* path, u64 length, Version_Info* version) {
    Compiled_Layer_Image image;
    return compile_layer(path, length, version, true, &image) && image.written;
}

// The writer of the compiled layer image, the compile pipeline's last stage.
#pragma once

#include "compiler/bytecode/layer_image.h"
#include "foundation/memory.h"

//~ layer_image_writer.cpp

b8 output_amd64_file(String* source_path, u32 syntax_offset, u32 events_offset, u32 on_load_offset, u8 flags,
                     Version_Info* version, Dynamic_Array code, Dynamic_Array data_relocations,
                     Dynamic_Array foreign_call_slots, b8 write_file, b8* written);
// Lays the image out in compiler_output_memory from the compiler state (data areas, the
// relocation tables, the source files) and the code generator's output (code, the
// RIP-relative fix-ups, the slots; entry offsets are code offsets). With write_file it then
// writes it beside the executable as "custom.8b": to a temporary name, flushed, then renamed
// over the old file. False after a report in compile_errors (an internal error when the
// parts do not make an image the loader would run). A write that fails is logged with the
// image's path and leaves the old file untouched, but the image stands: *written says
// whether the file holds it. source_path is only named in the log.

// The one entry of the compiler: the front end, the linked bytecode, the machine code and
// the image "custom.8b", stage after stage.
#pragma once

#include "compiler/parser/front_end.h"
#include "foundation/version.h"

//~ compile_pipeline.cpp

// The image a compile laid out, which stays in compiler_output_memory until the next compile.
struct Compiled_Layer_Image {
    u8* data;
    u64 size;
    b8 written;  // "custom.8b" beside the executable holds it
};

b8 compile_layer(u8* path, u64 length, Version_Info* version, b8 write_file, Compiled_Layer_Image* image);
// Compiles the user's file: a relative path is joined to the working directory. The
// support sources "inject.8" and "api.8" are read from the base directory. False after
// the reports in compile_errors, the first of them logged, with *image empty. On success
// *image is the laid out image, which a caller may load from memory until the next compile;
// with write_file it is also written as "custom.8b" beside the executable, and a write that
// fails (logged, the old file left as it was) does not fail the compile: only when
// image->written is set does the file hold this image. A target other than the machine's
// lays out no image. Every exit frees the per-compile state.

b8 compile_from_file(u8* path, u64 length, Version_Info* version);
// compile_layer writing the file, for callers that read the image back from "custom.8b":
// true only when the compile succeeded and the file now holds its image. False after the
// reports in compile_errors, or, with none, after the log's report of the write that failed.

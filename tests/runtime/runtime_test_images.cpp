// The test programs and the stand-ins of the bytecode generator's relocation writers, which
// the image writer calls.
#include "tests/runtime/runtime_test_images.h"

#include <string.h>

//~ Code

Test_Code begin_code() {
    // The code array holds single bytes and the fix-up array whole Amd64_Data_Relocation records,
    // so each array's count is an element count: code.count is the next code offset, which
    // code_offset and the slot offsets rely on.
    Test_Code c = {};
    init_dynamic_array(&c.code, 1);
    init_dynamic_array(&c.data_relocations, sizeof(Amd64_Data_Relocation));
    return c;
}

void emit_bytes(Test_Code* c, const std::vector<u8>& bytes) { amd64_emit(&c->code, bytes.data(), (u32)bytes.size()); }

u32 code_offset(Test_Code* c) { return c->code.count; }

// The calling convention used here puts the block pointer in rdi and the routine id in rsi. The
// routine's address is not known while the code is written, so it is loaded from an 8-byte
// immediate that is filled in later.
void emit_foreign_call(Test_Code* c, u32 id, u8 block_area_class, u32 block_offset) {
    if (block_area_class) {
        // The block is addressed relative to rip. The fix-up list is passed to the emitter along
        // with the operand so that the displacement can be set once the areas are laid out.
        Amd64_Memory_Operand block = amd64_make_rip_relative_operand(block_area_class, block_offset);
        amd64_emit_reg_rm(&c->code, &c->data_relocations, 0, AMD64_REX_W, 0x8D, amd64_gp_register(AMD64_RDI), block, 0);
    }
    // This is mov rsi, imm32 (48 C7 C6), and the id goes into the four immediate bytes at index 3.
    std::vector<u8> mov_rsi = {0x48, 0xC7, 0xC6, 0, 0, 0, 0};
    store_u32(&mov_rsi[3], id);
    emit_bytes(c, mov_rsi);
    // Before the movabs is emitted, code.count is the offset of its 0x48 byte, so +2 skips 48 B8
    // and lands on the 8-byte immediate. For example, if the mov above ended at offset 17, slot 19
    // covers bytes 19 to 26, which stay zero here.
    c->slots.push_back(c->code.count + 2);
    emit_bytes(c, {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0});
    // Subtracting 8 before the call, as at a routine's entry with nothing pushed, puts rsp back on
    // a 16-byte boundary for the callee. The add restores rsp afterwards.
    emit_bytes(c, {0x48, 0x83, 0xEC, 0x08, 0x48, 0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x08});
}

// This frees both dynamic arrays, so the Test_Code must not be emitted into again without a new
// begin_code.
void end_code(Test_Code* c, Test_Program* p) {
    p->code.assign(c->code.data, c->code.data + c->code.count);
    Amd64_Data_Relocation* r = (Amd64_Data_Relocation*)c->data_relocations.data;
    p->data_relocations.assign(r, r + c->data_relocations.count);
    p->slots = c->slots;
    dynamic_array_free(&c->code);
    dynamic_array_free(&c->data_relocations);
}

//~ Programs

static void put_string(std::vector<u8>* area, u32 at, u64 count) { store_u64(area->data() + at + 8, count); }

Test_Program make_log_program() {
    Test_Program p;
    p.constants.assign(32, 0);
    memcpy(p.constants.data(), "value: %", 8);
    memcpy(p.constants.data() + 8, "42", 2);
    // Bytes 16 to 31 are a String whose count is 2. Its data pointer comes from the next
    // relocation, which points it at "42" at offset 8.
    put_string(&p.constants, 16, 2);  // the value array's one String
    p.constant_relocations.push_back({LAYER_AREA_CONSTANT_DATA, 16, 8});

    p.globals.assign(64, 0);
    put_string(&p.globals, 0, 8);  // log's format
    // This points the global format String at constant offset 0, "value: %", whose count of 8 was
    // stored above.
    p.constant_relocations.push_back({LAYER_AREA_GLOBAL_DATA, 0, 0});
    // Globals 16 to 31 form the values array view: its pointer goes to the constant String at 16,
    // and its count of 1 is stored next.
    p.constant_relocations.push_back({LAYER_AREA_GLOBAL_DATA, 16, 16});  // log's values
    store_u64(p.globals.data() + 24, 1);
    store_u64(p.globals.data() + 32, (u64)-1234567);  // int_to_string's value
    // Globals 56 to 63 receive the address of global 0. This is the only row in the global table,
    // whose targets lie in the global area.
    p.global_relocations.push_back({LAYER_AREA_GLOBAL_DATA, 56, 0});  // a global pointing at a global

    Test_Code c = begin_code();
    p.on_load = code_offset(&c);
    // log's block starts at global 0, the format, and is followed by the values view at 16.
    emit_foreign_call(&c, ROUTINE_LOG, AMD64_OPERAND_GLOBAL_DATA, 0);
    // int_to_string's block starts at global 32, the value, and its result String follows at 40
    // (LOG_PROGRAM_RESULT).
    emit_foreign_call(&c, ROUTINE_INT_TO_STRING, AMD64_OPERAND_GLOBAL_DATA, 32);
    emit_foreign_call(&c, ROUTINE_EXIT_PROGRAM, 0, 0);
    // This ret ends #on_load should exit_program return.
    emit_bytes(&c, {0xC3});
    end_code(&c, &p);
    return p;
}

// The member pointer picks on_load, events or syntax. It is set to 0 because the block starts at
// the code's first byte, and the other two stay NO_BLOCK. For example, &Test_Program::events gives
// a program whose only flag is LAYER_IMAGE_HAS_EVENTS.
Test_Program make_block_program(const std::vector<u8>& code, u32 Test_Program::* block) {
    Test_Program p;
    p.code = code;
    p.*block = 0;
    return p;
}

//~ The stand-in compiler

namespace {

// This is kept at namespace scope so that the Source_File paths, which point into these strings,
// stay valid after write_test_image returns. They stay valid until the next call reassigns it.
std::vector<std::string> source_paths;  // what the Source_File rows point at

Dynamic_Array array_of(const void* data, u32 element_size, u32 count) {
    Dynamic_Array a;
    init_dynamic_array(&a, element_size);
    // With a count of 0, nothing is added and the array is left empty. The caller frees it.
    if (count) {
        void* to = dynamic_array_add_fast_multiple(&a, count);
        memcpy(to, data, (u64)element_size * count);
    }
    return a;
}

void add_register(Dynamic_Array* table, u8 kind, std::vector<u8>* data) {
    // An empty area gets no register row at all.
    if (data->empty()) return;
    Register* r = (Register*)dynamic_array_add_fast(table);
    memset(r, 0, sizeof(*r));
    r->kind = kind;
    r->size = (u32)data->size();
    // The register points into the vector's own storage, so that vector must outlive the writer's
    // use of it.
    r->data = data->data();
}

// Rows the stand-in relocation writers read: the location's offset in index, its area in the
// table byte, the target's offset in the target's index.
void add_relocations(Dynamic_Array* list, const std::vector<Test_Relocation>& relocations) {
    for (const Test_Relocation& t : relocations) {
        Relocation* r = (Relocation*)dynamic_array_add_fast(list);
        memset(r, 0, sizeof(*r));
        r->where.index = t.location;
        r->where.table = t.area;
        r->target.index = t.target;
        // copy_relocations chooses the area from where_area, not from where.table.
        r->where_area = t.area;
    }
}

b8 copy_relocations(Dynamic_Array* list, Compiled_Layer_Header* header, u8* constants, u8* globals, b8 constant_table) {
    Relocation* rows = (Relocation*)list->data;
    for (u32 i = 0; i < list->count; i++) {
        // A row of an area the table does not handle stays as it is, slot unwritten.
        u8* holder = rows[i].where_area == LAYER_AREA_GLOBAL_DATA ? globals
                     : rows[i].where_area == LAYER_AREA_CONSTANT_DATA ? constants
                                                                       : nullptr;
        // The slot receives the target's offset as a u64, not an address. Rows of the constant
        // area are left unwritten in the global table, because constants is nullptr there.
        if (holder) store_u64(holder + rows[i].where.index, rows[i].target.index);
        store_u32((u8*)&rows[i], rows[i].where.index);
    }
    // The table starts where the output memory ends now. Capturing this before allocating gives
    // its offset.
    u32 offset = (u32)compiler_output_memory.used;
    u8* table = bump_region_allocate(&compiler_output_memory, (u64)list->count * sizeof(Relocation));
    // If the allocation fails, the header is left untouched.
    if (!table) return false;
    if (list->count) memcpy(table, rows, (u64)list->count * sizeof(Relocation));
    if (constant_table) {
        header->constant_relocation_count = list->count;
        header->constant_relocation_offset = offset;
    } else {
        header->global_relocation_count = list->count;
        header->global_relocation_offset = offset;
    }
    return true;
}

}  // namespace

b8 copy_constant_relocations_to_code_output(Compiled_Layer_Header* header, u8* constant_data, u8* global_data) {
    return copy_relocations(&global_compiler_state.constant_relocations, header, constant_data, global_data, true);
}

b8 copy_global_relocations_to_code_output(Compiled_Layer_Header* header, u8* global_data) {
    // The global table is given no constant area, so only the rows of the global area are written.
    return copy_relocations(&global_compiler_state.global_relocations, header, nullptr, global_data, false);
}

b8 write_test_image(const Test_Program& program, b8 write_file, b8* written) {
    Compiler_State* state = &global_compiler_state;
    static Test_Program kept;  // the registers point into it while the writer runs
    // The caller's program is copied into kept, and the registers below point into that copy. Each
    // call overwrites the previous one's data.
    kept = program;
    // The state is reset first so that rows from a previous image do not carry over.
    reset_compiler();
    state->constant_data_size = kept.constants.size();
    state->global_data_size = kept.globals.size();
    add_register(&state->constant_registers, REGISTER_CONSTANT_DATA, &kept.constants);
    add_register(&state->global_registers, REGISTER_GLOBAL_DATA, &kept.globals);
    add_relocations(&state->constant_relocations, kept.constant_relocations);
    add_relocations(&state->global_relocations, kept.global_relocations);

    source_paths = kept.sources;
    if (source_paths.empty()) {
        std::string d((char*)executable_filepath.data, executable_filepath.count);
        source_paths = {d + "/inject.8", d + "/api.8", d + "/custom.8"};
    }
    for (const std::string& s : source_paths) {
        Source_File* f = (Source_File*)dynamic_array_add_fast(&state->source_files);
        memset(f, 0, sizeof(*f));
        f->path = String{(u8*)s.data(), (s64)s.size()};
        f->index = state->source_files.count - 1;
    }

    u8 flags = 0;
    if (kept.events != NO_BLOCK) flags |= LAYER_IMAGE_HAS_EVENTS;
    if (kept.on_load != NO_BLOCK) flags |= LAYER_IMAGE_HAS_ON_LOAD;
    if (kept.syntax != NO_BLOCK) flags |= LAYER_IMAGE_HAS_SYNTAX;
    // A missing block is passed as offset 0, and only the flag tells the writer whether the offset
    // is real.
    auto offset = [](u32 o) { return o == NO_BLOCK ? 0u : o; };
    Dynamic_Array code = array_of(kept.code.data(), 1, (u32)kept.code.size());
    Dynamic_Array fix_ups = array_of(kept.data_relocations.data(), sizeof(Amd64_Data_Relocation),
                                     (u32)kept.data_relocations.size());
    Dynamic_Array slots = array_of(kept.slots.data(), sizeof(u64), (u32)kept.slots.size());
    String source = STR("custom.8");
    Version_Info version = EDITOR_VERSION;
    b8 written_here = false;
    b8 made = output_amd64_file(&source, offset(kept.syntax), offset(kept.events), offset(kept.on_load), flags,
                                &version, code, fix_ups, slots, write_file, &written_here);
    dynamic_array_free(&code);
    dynamic_array_free(&fix_ups);
    dynamic_array_free(&slots);
    if (written) *written = written_here;
    // Writing to a file fails the call only when the caller gave no written pointer. For example,
    // with write_file true, written null and nothing written, the result is false. When written is
    // given, the caller checks *written instead.
    return made && (written || !write_file || written_here);
}

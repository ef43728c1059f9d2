// The invariant checker. Register liveness is worked out from the records themselves (the
// first and last record naming a register, stretched over the back jump of every loop that
// uses a value made before it), not from the lifetimes placement used, so a placement
// that misjudged a lifetime shows as two live registers in one place.
#include "bytecode_checks.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace {

// Each body is one scope's half-open run of records, first up to but not including end, with the
// name used in its fault messages.
struct Body {
    Scope* scope;
    u32 first;
    u32 end;
    std::string name;
};

// One register's live range in record indices. The start sentinel (all bits set) and end of zero
// mean the first operand that names the register sets both bounds.
struct Liveness {
    Register* row;
    Register_Id id;
    u32 start = 0xFFFFFFFF;
    u32 end = 0;
};

// Faults give record positions as byte offsets, index times BYTECODE_INSTRUCTION_SIZE, so they are
// printed in hex.
std::string hex(u64 v) {
    char text[32];
    snprintf(text, sizeof(text), "0x%llx", (unsigned long long)v);
    return text;
}

// Gathers the three entry scopes in a fixed order, skipping null ones, and then every sub-program
// in list order. check_program_bytecode relies on this order when it checks that each body starts
// where the one before it ended.
std::vector<Body> get_bodies() {
    Compiler_State* state = &global_compiler_state;
    std::vector<Body> bodies;
    Scope* entries[3] = {state->syntax_scope, state->events_scope, state->on_load_scope};
    const char* names[3] = {"#syntax", "#events", "#on_load"};
    for (int k = 0; k < 3; k++) {
        if (entries[k]) bodies.push_back({entries[k], entries[k]->first_bytecode_index, entries[k]->end_bytecode_index, names[k]});
    }
    Sub_Program** list = (Sub_Program**)state->sub_programs.data;
    for (u32 k = 0; k < state->sub_programs.count; k++) {
        Scope* s = list[k]->body_scope;
        bodies.push_back({s, s->first_bytecode_index, s->end_bytecode_index, std::string((char*)list[k]->name.data, list[k]->name.count)});
    }
    return bodies;
}

// The register ids a record names, and whether each is used after the record (the values
// a call leaves and the callee address are only read or written at its end).
void get_operands(Bytecode_Instruction* i, std::vector<std::pair<Register_Id, bool>>* out) {
    auto add = [&](Register_Id id, bool after) {
        if (register_id_is_valid(id)) out->push_back({id, after});
    };
    // Cast kinds are matched by a predicate rather than listed in the switch. Each cast names a
    // destination and a source, so it returns here.
    if (is_a_cast(i->kind)) {
        add(i->cast.destination, false);
        add(i->cast.source, false);
        return;
    }
    switch (i->kind) {
        case BYTECODE_SET_TO_ZERO:
        case BYTECODE_COPY_CONSTANT_NUMBER:
        case BYTECODE_COPY_CONSTANT_NUMBER_INDIRECT:
        case BYTECODE_COPY_SUB_PROGRAM_ADDRESS:
        case BYTECODE_MAKE_INT_BOOL:
        case BYTECODE_MAKE_FLOAT_BOOL:
        case BYTECODE_INT_ARITHMETIC_CONSTANT:
        case BYTECODE_FLOAT_ARITHMETIC_CONSTANT:
        case BYTECODE_COMPARE_TO_CONSTANT:
        case BYTECODE_COMPARE_TO_ZERO:
        case BYTECODE_TEST_FLAGS_CONSTANT:
        case BYTECODE_FLOAT_COMPARE_TO_CONSTANT:
        case BYTECODE_FLOAT_COMPARE_TO_ZERO:
        case BYTECODE_STORE_COMPARE_RESULT:
            add(i->operand_a, false);
            break;
        case BYTECODE_CALCULATE_ADDRESS_CONSTANT:
        case BYTECODE_MEMORY_DEREFERENCE_CONSTANT:
            add(i->address_constant.destination, false);
            add(i->address_constant.base, false);
            break;
        case BYTECODE_CALCULATE_ADDRESS:
        case BYTECODE_MEMORY_DEREFERENCE:
            add(i->address.destination, false);
            add(i->address.base, false);
            add(i->address.index, false);
            break;
        case BYTECODE_MEMCMP:
            add(i->compare.size_register, false);
            // A block compare names its size register as well as the two operands it shares with
            // the plain copies below.
            [[fallthrough]];
        case BYTECODE_COPY_CONSTANT_STRUCT:
        case BYTECODE_COPY_CONSTANT_STRUCT_INDIRECT:
        case BYTECODE_COPY:
        case BYTECODE_COPY_INDIRECT:
        case BYTECODE_INT_ARITHMETIC:
        case BYTECODE_FLOAT_ARITHMETIC:
        case BYTECODE_TAKE_ADDRESS:
        case BYTECODE_COMPARE:
        case BYTECODE_COMPARE_BLOCK_TO_CONSTANT:
        case BYTECODE_TEST_FLAGS:
        case BYTECODE_FLOAT_COMPARE:
            add(i->operand_a, false);
            add(i->operand_b, false);
            break;
        case BYTECODE_CALL_THROUGH_ADDRESS:
            add(i->call.callee_address, true);
            // A call through an address adds its callee register and then falls through to the
            // operands shared by every call.
            [[fallthrough]];
        case BYTECODE_CALL:
        case BYTECODE_FOREIGN_CALL: {
            add(i->call.call_data, true);
            add(i->call.return_value, true);
            Dynamic_Array arguments;
            // The argument list is kept inside the record's call area. It is copied out whole
            // before its count and data are read.
            memcpy(&arguments, i->call_area, sizeof(arguments));
            for (u32 k = 0; k < arguments.count; k++) {
                Value* v = (Value*)arguments.data + k;
                if (v->kind & VALUE_REGISTER) add(v->dynamic.register_id, true);
            }
        } break;
    }
}

// Builds each local register's range from the records, stretches the ranges over loops, and checks
// slots and alignment. It then checks for pairs sharing a place and for call live masks, appending
// faults in that order.
void check_body_registers(const Body& body, std::vector<std::string>* faults) {
    std::map<Register*, Liveness> live;
    std::vector<u32> calls;
    std::vector<std::pair<Register_Id, bool>> operands;
    for (u32 index = body.first; index < body.end; index++) {
        Bytecode_Instruction* i = get_bytecode_instruction(&global_compiler_state.bytecode, index);
        // Call records are remembered so that their live masks can be checked once every range is
        // final.
        if (is_a_call(i->kind)) calls.push_back(index);
        operands.clear();
        get_operands(i, &operands);
        for (auto& [id, after] : operands) {
            // Only registers in the local table are tracked. Operands from other tables are
            // skipped.
            if (id.table != REGISTER_LOCAL) continue;
            Register* r = get_first_non_view_register(id);
            if (!r) {
                faults->push_back(body.name + ": record " + hex((u64)index * BYTECODE_INSTRUCTION_SIZE) + " names no register");
                continue;
            }
            // An unplaced register is reported for each record that names it, but it still gets a
            // range and goes through the later checks.
            if (!r->placed) faults->push_back(body.name + ": a register of record " + hex((u64)index * BYTECODE_INSTRUCTION_SIZE) + " was never placed");
            // Keyed by the first non-view register, so every view of one register merges into a
            // single range. The id kept is the last one seen, used only in messages.
            Liveness& l = live[r];
            l.row = r;
            l.id = id;
            // Uses after the record count at index+1. A call at record 20 that leaves a value in a
            // register gives that register a range of 21 to 21.
            u32 at = after ? index + 1 : index;
            if (at < l.start) l.start = at;
            if (at > l.end) l.end = at;
        }
    }
    // Walked in the map's order, so that the faults come in it; a vector walks faster.
    std::vector<std::pair<Register*, Liveness>> rows(live.begin(), live.end());

    // A value made before a loop and used in it is needed until the loop's back jump.
    std::vector<std::pair<u32, u32>> back_jumps;  // the jump's record and the loop's first
    for (u32 index = body.first; index < body.end; index++) {
        Bytecode_Instruction* i = get_bytecode_instruction(&global_compiler_state.bytecode, index);
        // A back jump targets its own record or an earlier one; forward jumps are skipped. The
        // target is a byte offset, so it is divided back into an index.
        if (!is_a_jump(i->kind) || i->jump.target > (u64)index * BYTECODE_INSTRUCTION_SIZE) continue;
        back_jumps.push_back({index, (u32)(i->jump.target / BYTECODE_INSTRUCTION_SIZE)});
    }
    // Repeated until nothing changes, because stretching a range to one loop's back jump can carry
    // it past the start of another loop.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto [index, loop_start] : back_jumps) {
            for (auto& [r, l] : rows) {
                // Example: a range of 3 to 7 and a loop from 5 whose back jump is at 10. Since 3 <
                // 5, 7 >= 5 and 7 < 10, the end becomes 10. A range that starts inside the loop is
                // left alone.
                if (l.start < loop_start && l.end >= loop_start && l.end < index) {
                    l.end = index;
                    changed = true;
                }
            }
        }
    }

    Scope* scope = body.scope;
    for (auto& [r, l] : rows) {
        auto name = [&, id = l.id]() { return body.name + ": register " + register_id_to_c_string(id); };
        // A machine register must have its bit set in the scope's used mask for its class. Machine
        // number 3 needs bit 0x8. The slot checks below apply only to frame slots.
        if (r->in_machine_register) {
            u16 used = r->machine_class == MACHINE_CLASS_INTEGER ? scope->integer_registers_used : scope->float_registers_used;
            if (!(used & (1u << r->machine_number))) faults->push_back(name() + " is missing from the registers-used mask");
            continue;
        }
        // An alignment of zero is treated as 1, which every offset passes.
        u64 alignment = r->alignment ? r->alignment : 1;
        // The offset is judged with FRAME_BASE_REMAINDER added. The frame's own alignment must
        // also be at least the slot's.
        if ((r->data_offset + FRAME_BASE_REMAINDER) % alignment || scope->frame_alignment < alignment) {
            faults->push_back(name() + " has a slot off its alignment");
        }
        // The slot must lie past the reserved area and end within the frame's stack_size.
        if (r->data_offset < FRAME_RESERVED_SIZE || r->data_offset + r->size > scope->stack_size) {
            faults->push_back(name() + " has a slot outside the frame");
        }
    }
    // Pairs live at once, found by their starts in order: each row meets only the rows that
    // start before it ends. Reported in the map's order.
    std::vector<size_t> by_start(rows.size());
    for (size_t k = 0; k < rows.size(); k++) by_start[k] = k;
    // A stable sort, so rows with equal starts keep the map's order.
    std::stable_sort(by_start.begin(), by_start.end(), [&](size_t a, size_t b) { return rows[a].second.start < rows[b].second.start; });
    std::vector<std::pair<size_t, size_t>> clashes;
    for (size_t n = 0; n < by_start.size(); n++) {
        const Liveness& x = rows[by_start[n]].second;
        // Ranges include both ends. Once a later row starts past x.end, no row after it can
        // overlap x, so the inner walk stops there.
        for (size_t m = n + 1; m < by_start.size() && rows[by_start[m]].second.start <= x.end; m++) {
            const Liveness& y = rows[by_start[m]].second;
            Register* p = x.row;
            Register* q = y.row;
            bool clash = false;
            // Two machine registers clash when their class and number match. Two slots clash when
            // their byte ranges overlap. A machine register never clashes with a slot, and neither
            // does a slot of size zero.
            if (p->in_machine_register && q->in_machine_register) {
                clash = p->machine_class == q->machine_class && p->machine_number == q->machine_number;
            } else if (!p->in_machine_register && !q->in_machine_register && p->size && q->size) {
                clash = p->data_offset < q->data_offset + q->size && q->data_offset < p->data_offset + p->size;
            }
            // The pair is stored as map positions, smallest first, so sorting the list reports
            // clashes in map order whatever their start order was.
            if (clash) clashes.push_back(std::minmax(by_start[n], by_start[m]));
        }
    }
    std::sort(clashes.begin(), clashes.end());
    for (auto [a, b] : clashes) {
        faults->push_back(body.name + ": registers " + register_id_to_c_string(rows[a].second.id) + " and " +
                          register_id_to_c_string(rows[b].second.id) + " are live at once in one place");
    }
    for (u32 call : calls) {
        Bytecode_Instruction* i = get_bytecode_instruction(&global_compiler_state.bytecode, call);
        for (auto& [r, l] : rows) {
            // Only machine registers live strictly across the call are checked: start before it
            // and end after it. Argument registers set earlier count, because their end is the
            // record after the call.
            if (!r->in_machine_register || l.start >= call || l.end <= call) continue;
            // Each call record carries its own masks, one for general registers and one for float
            // registers, picked by the register's class.
            u16 mask = r->machine_class == MACHINE_CLASS_INTEGER ? i->live_gp_mask : i->live_xmm_mask;
            if (!(mask & (1u << r->machine_number))) {
                faults->push_back(body.name + ": the call at " + hex((u64)call * BYTECODE_INSTRUCTION_SIZE) + " misses register " +
                                  register_id_to_c_string(l.id) + " from its live mask");
            }
        }
    }
}

}  // namespace

// Checks that the bodies tile the record array from index zero with no gap. It also checks each
// frame size, each record's kind and targets, and then each body's registers. Only the first
// matching check in the else-if chain runs for a record.
std::vector<std::string> check_program_bytecode() {
    std::vector<std::string> faults;
    Dynamic_Array* bytecode = &global_compiler_state.bytecode;
    std::vector<Body> bodies = get_bodies();
    std::set<u64> starts;
    u32 expected_first = 0;
    for (const Body& b : bodies) {
        if (b.first != expected_first) faults.push_back(b.name + " does not follow the body before it");
        // Moves on from this body's end even after a fault, so each body is judged only against
        // the one just before it.
        expected_first = b.end;
        // The byte offsets of all body starts, filled before any record is read, so calls and
        // address copies may point to later bodies.
        starts.insert((u64)b.first * BYTECODE_INSTRUCTION_SIZE);
        u64 frame = b.scope->stack_size;
        // The frame must leave 8 over a multiple of 16 and lie between FRAME_RESERVED_SIZE and
        // FRAME_SIZE_LIMIT. A frame of 24 passes; a frame of 32 fails.
        if (frame % 16 != 8 || frame > FRAME_SIZE_LIMIT || frame < FRAME_RESERVED_SIZE) {
            faults.push_back(b.name + " has a frame of " + std::to_string(frame) + " octets");
        }
    }
    // The last body must end at the array's count. Otherwise records lie outside every body.
    if (expected_first != bytecode->count) faults.push_back("records lie after the last body");

    for (const Body& b : bodies) {
        for (u32 index = b.first; index < b.end; index++) {
            Bytecode_Instruction* i = get_bytecode_instruction(bytecode, index);
            std::string at = b.name + ": record " + hex((u64)index * BYTECODE_INSTRUCTION_SIZE) + " ";
            s64 own = (s64)index * BYTECODE_INSTRUCTION_SIZE;
            // Kinds past the count are caught here, as are the three named invalid kinds.
            if (i->kind == BYTECODE_INVALID || i->kind == BYTECODE_INVALID_31 || i->kind == BYTECODE_INVALID_39 ||
                i->kind >= BYTECODE_KIND_COUNT) {
                faults.push_back(at + "has kind " + std::to_string(i->kind));
            } else if (is_a_jump(i->kind)) {
                u64 target = i->jump.target;
                // A jump target is a byte offset. It must be a whole record and lie in the jump's
                // own body, so no jump leaves its body.
                if (target % BYTECODE_INSTRUCTION_SIZE || target < (u64)b.first * BYTECODE_INSTRUCTION_SIZE ||
                    target >= (u64)b.end * BYTECODE_INSTRUCTION_SIZE) {
                    faults.push_back(at + "jumps to " + hex(target) + ", outside its body");
                }
            } else if (i->kind == BYTECODE_CALL && !starts.count((u64)(own + (s64)i->callee))) {
                faults.push_back(at + "calls no body's first record");
            } else if (i->kind == BYTECODE_COPY_SUB_PROGRAM_ADDRESS &&
                       !starts.count((u64)(own + i->copy_sub_program_address.distance))) {
                faults.push_back(at + "takes the address of no body's first record");
            } else if (i->kind == BYTECODE_FOREIGN_CALL && (i->callee < 1 || i->callee > 96)) {
                faults.push_back(at + "calls foreign routine " + std::to_string(i->callee));
            }
        }
        check_body_registers(b, &faults);
    }
    return faults;
}

// Reading "quarn.data" and walking its local headers. Deflated entries go through zlib's raw
// inflate in one call into an output buffer of exactly the uncompressed size, so nothing
// wraps and a size that lies shows up as a failed inflation.

#include "ui/asset_archive.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// Loads the asset archive file next to the executable into a block carved once, then serves named
// entries from that block by walking its local headers in order from the start. Stored entries are
// returned in place, pointing into the block, and deflated entries are inflated into an allocation
// that the caller supplies. init_assets must run before get_asset; until then the block is null
// and the size is zero, so every lookup finds nothing.
Asset_Archive pseudo_exe_data;

//~ Reading the archive

b8 init_assets(String executable_directory) {
    // The flag makes the block carved only once. A later call reuses the same block and resets the
    // size, so it overwrites any stored entry that was returned earlier.
    if (!pseudo_exe_data.flag) {
        pseudo_exe_data.data = carve_static_memory(PSEUDO_EXE_DATA_MEMORY);
        if (!pseudo_exe_data.data) return false;
        pseudo_exe_data.flag = 1;
    }
    u8* block = pseudo_exe_data.data;
    pseudo_exe_data.size = 0;

    String path = executable_directory.count
        ? string_concat2("%/" ASSET_ARCHIVE_FILENAME, executable_directory)
        : STR(ASSET_ARCHIVE_FILENAME);
    char* c_path = to_tmp_c_string(path);
    // Only a failed carve returns false. Every problem with the file returns true with the size
    // left at 0, so later lookups simply find nothing.
    if (!c_path) return true;
    // A FIFO or a device at the name is refused, never waited on.
    u64 wanted = 0;
    const char* refusal = nullptr;
    int file = os_open_regular_file(c_path, &wanted, &refusal);
    if (file < 0) {
        // No archive: the fonts report what is missing.
        if (errno != ENOENT) add_log(nullptr, LOG_ERROR, "Failed to read '%s': %s.", c_path, refusal);
        return true;
    }
    // An oversized archive is cut to the block's size. An entry that straddles the cut then makes
    // the walk stop and log it as damaged.
    if (wanted > PSEUDO_EXE_DATA_MEMORY) {
        add_log(nullptr, LOG_ERROR, "'%s' is %llu octets, more than the %llu read; the entries past that are lost.",
                c_path, (unsigned long long)wanted, (unsigned long long)PSEUDO_EXE_DATA_MEMORY);
        wanted = PSEUDO_EXE_DATA_MEMORY;
    }
    // read may return less than asked even from a regular file, so loop to the end.
    u64 total = 0;
    while (total < wanted) {
        ssize_t got = read(file, block + total, wanted - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            add_log(nullptr, LOG_ERROR, "Failed to read '%s': %s.", c_path, strerror(errno));
            // A read error throws away everything read so far, so a partial archive is never
            // walked.
            total = 0;
            break;
        }
        // If the file ends before the size found when opening it, only the octets actually read
        // are kept.
        if (got == 0) break;
        total += (u64)got;
    }
    close(file);
    pseudo_exe_data.size = (u32)total;
    return true;
}

String get_asset(String name) {
    Gp_Allocation kept = {};  // a deflated entry's memory is never freed: fonts point into it
    String data = find_and_extract_file_from_zip_data(pseudo_exe_data.data, pseudo_exe_data.size,
                                                      name.data, (u64)name.count, &kept);
    // An empty result can follow a failed inflation that had already allocated, so the allocation
    // is released here. Each call starts with an empty allocation, so each deflated entry gets its
    // own memory.
    if (!data.count) gp_free(&kept);
    return data;
}

//~ Walking entries

Zip_Lister init_zip_lister(u8* data, u32 size) {
    Zip_Lister lister = {};
    lister.start = data;
    lister.position = data;
    // Null data gives a null position, which zip_lister_get_next_file treats as the end.
    lister.end = data ? data + size : data;
    return lister;
}

// Returns false so callers can return it directly. Setting failed makes every later call stop as
// well, which tells damage apart from a clean end.
static b8 stop_damaged_zip_walk(Zip_Lister* lister, const char* why) {
    add_log(nullptr, LOG_ERROR, "Damaged zip archive: the entry at offset %llu %s; the entries after it cannot be found.",
            (unsigned long long)(lister->position - lister->start), why);
    lister->failed = true;
    return false;
}

// Length of the data descriptor at `at` whose sizes repeat the header's, with or without its
// optional signature; 0 when none fits in room. The sizes must match: a writer that left
// them only in the descriptor gives no way to find where the data ends.
static u64 get_data_descriptor_length(u8* at, u64 room, Zip_Local_Header* header) {
    // The signed form is signature, crc, compressed size and uncompressed size, 16 octets; the
    // unsigned form drops the signature, 12 octets. The signed form is tried first. With 14 octets
    // of room, only the 12-octet form can match.
    if (room >= 16 && load_u32(at) == ZIP_DATA_DESCRIPTOR_SIGNATURE &&
        load_u32(at + 8) == header->compressed_size && load_u32(at + 12) == header->uncompressed_size) {
        return 16;
    }
    if (room >= 12 && load_u32(at + 4) == header->compressed_size && load_u32(at + 8) == header->uncompressed_size) {
        return 12;
    }
    return 0;
}

b8 zip_lister_get_next_file(Zip_Lister* lister, Zip_Entry* out) {
    if (lister->failed || !lister->position) return false;
    u64 room = (u64)(lister->end - lister->position);
    // Fewer than 4 octets, or a different signature such as the central directory, is a clean end
    // and logs nothing.
    if (room < 4 || load_u32(lister->position) != ZIP_LOCAL_HEADER_SIGNATURE) return false;
    if (room < sizeof(Zip_Local_Header)) return stop_damaged_zip_walk(lister, "has a header cut short");

    Zip_Local_Header* header = (Zip_Local_Header*)lister->position;
    // For example, a 10-octet name and no extra field put the data at sizeof(Zip_Local_Header) +
    // 10 from the header.
    u64 data_offset = sizeof(Zip_Local_Header) + header->name_count + header->extra_count;
    if (data_offset > room) return stop_damaged_zip_walk(lister, "has a name or extra field past the end");
    // The check on data_offset just above guarantees that room - data_offset cannot underflow, and
    // this check does the same for room - next below.
    if (header->compressed_size > room - data_offset) return stop_damaged_zip_walk(lister, "has data past the end");
    u64 next = data_offset + header->compressed_size;
    if (header->flags & ZIP_HEADER_HAS_NO_SIZE_INFO) {
        u64 descriptor = get_data_descriptor_length(lister->position + next, room - next, header);
        if (!descriptor) return stop_damaged_zip_walk(lister, "keeps its sizes only in a data descriptor");
        next += descriptor;
    }

    // The name is a slice of the archive itself and is not NUL-terminated.
    out->name = String{lister->position + sizeof(Zip_Local_Header), (s64)header->name_count};
    out->compression_method = header->compression_method;
    out->compressed_size = header->compressed_size;
    out->header = header;
    // Moves past the header, name, extra field, data and any descriptor, onto the next header.
    lister->position += next;
    return true;
}

Zip_Local_Header* get_file_from_zip(u8* data, u32 size, u8* name, u64 name_count) {
    Zip_Lister lister = init_zip_lister(data, size);
    Zip_Entry entry;
    while (zip_lister_get_next_file(&lister, &entry)) {
        // The length is compared before the bytes, and with duplicate names the first one in the
        // archive wins.
        if ((u64)entry.name.count == name_count && memcmp(entry.name.data, name, name_count) == 0) return entry.header;
    }
    return nullptr;
}

//~ Extracting entries

static b8 inflate_zip_entry(Zip_Local_Header* header, u8* compressed, u8* out) {
    z_stream stream = {};
    // Negative window bits select raw deflate, with no zlib header or trailer.
    int status = inflateInit2(&stream, -MAX_WBITS);
    if (status != Z_OK) {
        add_log(nullptr, LOG_ERROR, "Failed to start inflating a zip entry (zlib status %d).", status);
        return false;
    }
    stream.next_in = compressed;
    stream.avail_in = header->compressed_size;
    stream.next_out = out;
    stream.avail_out = header->uncompressed_size;
    status = inflate(&stream, Z_FINISH);
    u64 produced = stream.total_out;
    // The stream is released before the status is checked, so it is freed on every path.
    inflateEnd(&stream);
    // A stream that ends early fails on the octet count even though inflate returned Z_STREAM_END.
    if (status != Z_STREAM_END || produced != header->uncompressed_size) {
        add_log(nullptr, LOG_ERROR, "Failed to inflate the zip entry '%.*s': zlib status %d after %llu of %u octets.",
                (int)header->name_count, (char*)(header + 1), status, (unsigned long long)produced,
                header->uncompressed_size);
        return false;
    }
    return true;
}

String extract_zip_file(Zip_Local_Header* header, Gp_Allocation* buffer) {
    if (!header) return String{};
    u8* data = (u8*)(header + 1) + header->name_count + header->extra_count;
    int name_count = (int)header->name_count;
    char* name = (char*)(header + 1);

    if (header->compression_method == ZIP_METHOD_STORED) {
        if (header->uncompressed_size != header->compressed_size) {
            add_log(nullptr, LOG_ERROR, "The stored zip entry '%.*s' claims %u octets but holds %u.",
                    name_count, name, header->uncompressed_size, header->compressed_size);
            return String{};
        }
        // Stored data is returned in place and the buffer is left untouched, so get_asset frees
        // nothing for it.
        return String{data, (s64)header->compressed_size};
    }
    if (header->compression_method != ZIP_METHOD_DEFLATE) {
        add_log(nullptr, LOG_ERROR, "The zip entry '%.*s' uses compression method %u, which cannot be read.",
                name_count, name, header->compression_method);
        return String{};
    }
    // This check runs before any allocation. For example, 100 compressed octets can claim at most
    // 100 times ZIP_DEFLATE_MAX_RATIO.
    if ((u64)header->uncompressed_size > (u64)header->compressed_size * ZIP_DEFLATE_MAX_RATIO) {
        add_log(nullptr, LOG_ERROR, "The zip entry '%.*s' claims %u octets from %u compressed, more than deflate can give.",
                name_count, name, header->uncompressed_size, header->compressed_size);
        return String{};
    }
    // A zero-sized entry returns empty, which looks the same as one that was not found.
    if (header->uncompressed_size == 0) return String{};
    // A big enough buffer is reused as it is; otherwise it is freed and replaced with one of
    // exactly the needed size.
    if (buffer->size < header->uncompressed_size) {
        gp_free(buffer);
        if (!gp_allocate(buffer, header->uncompressed_size)) return String{};
    }
    // On failure the buffer stays allocated, and get_asset frees it.
    if (!inflate_zip_entry(header, data, buffer->memory)) return String{};
    return String{buffer->memory, (s64)header->uncompressed_size};
}

String find_and_extract_file_from_zip_data(u8* data, u32 size, u8* name, u64 name_count, Gp_Allocation* buffer) {
    // A failed lookup passes null, which extract_zip_file turns into an empty String.
    return extract_zip_file(get_file_from_zip(data, size, name, name_count), buffer);
}

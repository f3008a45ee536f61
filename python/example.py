import orvex

data = b"orvex packs buffers " * 1000
packed = orvex.compress(data, password="secret")
assert orvex.decompress(packed, password="secret") == data

with orvex.Archive("notes.orvx", "w") as ar:          # "a" appends, "r" (the default) reads
    ar.writestr("hello.txt", b"hello from Python\n")
    ar.writestr("data/packed.bin", data, password="secret")
with orvex.Archive("notes.orvx") as ar:
    for info in ar:
        print(info.name, info.size, info.packed_size, "password" if info.password else "")
    assert ar.read("hello.txt") == b"hello from Python\n"  # both CRC-32 values checked
    ar.extractall("notes", password="secret")             # unsafe names and links refused
print("identical" if open("notes/data/packed.bin", "rb").read() == data else "different")

// The kernel signatures of every algorithm and the declarations of all kernels. A check-sum kernel
// folds count bytes into the running value; a block kernel compresses count whole blocks (64 bytes,
// 128 for SHA512) into the record's Chain. Only hash/cpu.cpp picks among them.
#pragma once

#include <cstddef>
#include <cstdint>

struct CRC64Value;
struct MD5State;
struct SHA1State;
struct SHA256State;
struct SHA512State;
struct Whirl512State;

using CRC16Kernel = void (*)(std::uint16_t& value, const std::uint8_t* data, std::size_t count);
using CRC32Kernel = void (*)(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
using CRC64Kernel = void (*)(CRC64Value& value, const std::uint8_t* data, std::size_t count);
using Adler32Kernel = void (*)(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
using MD5Kernel = void (*)(MD5State& state, const std::uint8_t* blocks, std::size_t count);
using SHA1Kernel = void (*)(SHA1State& state, const std::uint8_t* blocks, std::size_t count);
using SHA256Kernel = void (*)(SHA256State& state, const std::uint8_t* blocks, std::size_t count);
using SHA512Kernel = void (*)(SHA512State& state, const std::uint8_t* blocks, std::size_t count);
using Whirl512Kernel = void (*)(Whirl512State& state, const std::uint8_t* blocks, std::size_t count);

// The portable reference kernels, defined in the modules themselves.
void crc16_portable(std::uint16_t& value, const std::uint8_t* data, std::size_t count);
void crc32_portable(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
void crc64_portable(CRC64Value& value, const std::uint8_t* data, std::size_t count);
void adler32_portable(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
void md5_portable(MD5State& state, const std::uint8_t* blocks, std::size_t count);
void sha1_portable(SHA1State& state, const std::uint8_t* blocks, std::size_t count);
void sha256_portable(SHA256State& state, const std::uint8_t* blocks, std::size_t count);
void sha512_portable(SHA512State& state, const std::uint8_t* blocks, std::size_t count);
void whirl512_portable(Whirl512State& state, const std::uint8_t* blocks, std::size_t count);

// The faster kernels: C++ ones beside the modules (hash/*_slice16.cpp, md5_fast.cpp, *_scalar.cpp,
// whirl512_table64.cpp) that run everywhere, and the x86-64 ones under hash/x86/, one file per
// algorithm and instruction set, each called only where the CPU has what its target names.
// crc32 kernels
void crc32_slice16(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
void crc32_pclmul(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
void crc32_vpclmul256(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
void crc32_vpclmul(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
// crc64 kernels
void crc64_slice16(CRC64Value& value, const std::uint8_t* data, std::size_t count);
void crc64_pclmul(CRC64Value& value, const std::uint8_t* data, std::size_t count);
void crc64_vpclmul256(CRC64Value& value, const std::uint8_t* data, std::size_t count);
void crc64_vpclmul(CRC64Value& value, const std::uint8_t* data, std::size_t count);
// crc16 kernels
void crc16_slice16(std::uint16_t& value, const std::uint8_t* data, std::size_t count);
void crc16_pclmul(std::uint16_t& value, const std::uint8_t* data, std::size_t count);
void crc16_vpclmul256(std::uint16_t& value, const std::uint8_t* data, std::size_t count);
void crc16_vpclmul(std::uint16_t& value, const std::uint8_t* data, std::size_t count);
// adler32 kernels
void adler32_avx2(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
void adler32_avx512(std::uint32_t& value, const std::uint8_t* data, std::size_t count);
// md5 kernels
void md5_fast(MD5State& state, const std::uint8_t* blocks, std::size_t count);
// sha1 kernels
void sha1_scalar(SHA1State& state, const std::uint8_t* blocks, std::size_t count);
void sha1_shani(SHA1State& state, const std::uint8_t* blocks, std::size_t count);
// sha256 kernels
void sha256_scalar(SHA256State& state, const std::uint8_t* blocks, std::size_t count);
void sha256_shani(SHA256State& state, const std::uint8_t* blocks, std::size_t count);
// sha512 kernels
void sha512_scalar(SHA512State& state, const std::uint8_t* blocks, std::size_t count);
void sha512_bmi2(SHA512State& state, const std::uint8_t* blocks, std::size_t count);
void sha512_avx2(SHA512State& state, const std::uint8_t* blocks, std::size_t count);
void sha512_avx512(SHA512State& state, const std::uint8_t* blocks, std::size_t count);
// whirl512 kernels
void whirl512_table64(Whirl512State& state, const std::uint8_t* blocks, std::size_t count);
void whirl512_avx2(Whirl512State& state, const std::uint8_t* blocks, std::size_t count);
void whirl512_avx512(Whirl512State& state, const std::uint8_t* blocks, std::size_t count);

// Pair kernels: the two members of a family (SHA224 and SHA256, SHA384 and SHA512) over the same
// blocks, the message schedule computed once for both records and the two round chains run side by
// side. Each record ends as the single kernel would leave it: the accelerated pairs change nothing
// but Chain, the portable pair (as the portable single kernel) also leaves the last block in Buffer.
using SHA256PairKernel = void (*)(SHA256State& first, SHA256State& second, const std::uint8_t* blocks,
                                  std::size_t count);
using SHA512PairKernel = void (*)(SHA512State& first, SHA512State& second, const std::uint8_t* blocks,
                                  std::size_t count);
// The portable pair kernels run the portable single kernel once per record: the reference.
void sha256_pair_portable(SHA256State& first, SHA256State& second, const std::uint8_t* blocks, std::size_t count);
void sha512_pair_portable(SHA512State& first, SHA512State& second, const std::uint8_t* blocks, std::size_t count);
// sha256 pair kernels
void sha256_pair_shani(SHA256State& first, SHA256State& second, const std::uint8_t* blocks, std::size_t count);
// sha512 pair kernels
void sha512_pair_scalar(SHA512State& first, SHA512State& second, const std::uint8_t* blocks, std::size_t count);
void sha512_pair_avx2(SHA512State& first, SHA512State& second, const std::uint8_t* blocks, std::size_t count);
void sha512_pair_avx512(SHA512State& first, SHA512State& second, const std::uint8_t* blocks, std::size_t count);

// HDF5 reached on first use. The library's code includes this header in
// place of <hdf5.h> and <hdf5_hl.h>: the HDF5 functions and predefined types
// named below then go through a table that loads the HDF5 libraries when it
// is first used, so that a process that reads no HDF5 file never loads them
// (nor their own dependencies). A library that cannot be loaded is reported
// as a KorvanelError by every call, which then fails as HDF5 calls fail
// (negative, zero size or null).
#pragma once

#include <hdf5.h>
#include <hdf5_hl.h>

#include <string>

// clang-format off
#define KVL_H5_FUNCTIONS(X) \
  X(H5open) X(H5close) X(H5check_version) X(H5get_libversion) X(H5Aclose) X(H5Aget_space) X(H5Aget_type) \
  X(H5Aopen_by_name) X(H5Aread) \
  X(H5Dclose) X(H5Dcreate2) X(H5Dget_create_plist) X(H5Dget_space) X(H5Dget_storage_size) X(H5Dget_type) \
  X(H5Dopen2) X(H5Dread) X(H5Dset_extent) X(H5Dvlen_reclaim) X(H5Dwrite) X(H5Eclear2) X(H5Eget_auto2) \
  X(H5Eget_current_stack) X(H5Eget_num) X(H5Eset_auto2) X(H5Eset_current_stack) X(H5Ewalk2) X(H5Fclose) X(H5Fcreate) X(H5Fget_name) X(H5Fget_obj_count) X(H5Fget_obj_ids) \
  X(H5Fget_vfd_handle) X(H5FDclose) X(H5FDflush) X(H5FDget_eoa) X(H5FDget_eof) X(H5FDopen) X(H5FDread) \
  X(H5FDregister) X(H5FDset_eoa) X(H5FDtruncate) X(H5FDwrite) X(H5Pget_driver) X(H5Pset_driver) \
  X(H5Fopen) X(H5Idec_ref) X(H5Iget_file_id) X(H5Iget_type) X(H5Iis_valid) \
  X(H5Lvisit) X(H5Oclose) X(H5Oopen) X(H5Pclose) X(H5Pcreate) X(H5Pget_external_count) X(H5Pget_layout) \
  X(H5Pget_nfilters) X(H5Pset_chunk) X(H5Sclose) X(H5Screate_simple) X(H5Sget_simple_extent_dims) \
  X(H5Sget_simple_extent_ndims) X(H5Sget_simple_extent_npoints) X(H5Sselect_hyperslab) X(H5Tclose) X(H5Tcopy) \
  X(H5Tget_class) X(H5Tget_cset) X(H5Tget_size) X(H5Tis_variable_str) X(H5Tset_cset) X(H5Tset_size) \
  X(H5Tset_strpad)

// load() looks these names up in the handle of the high-level library and those of the list above
// in the base library. A name put in the wrong list may not be found, and one missing symbol fails
// the whole load.
#define KVL_H5_HL_FUNCTIONS(X) \
  X(H5LTget_dataset_info) X(H5LTget_dataset_ndims) X(H5LTmake_dataset) X(H5LTpath_valid) X(H5LTread_dataset)

// Data symbols rather than functions: HDF5 sets these ids when it starts. The public names in its
// headers expand to them (H5T_NATIVE_INT to H5T_NATIVE_INT_g after a call of H5open), so
// redirecting the _g names covers ordinary uses too.
#define KVL_H5_VARIABLES(X) \
  X(H5T_NATIVE_SCHAR_g) X(H5T_NATIVE_UCHAR_g) X(H5T_NATIVE_INT_g) X(H5T_NATIVE_INT32_g) X(H5T_NATIVE_INT64_g) \
  X(H5T_NATIVE_FLOAT_g) X(H5T_NATIVE_DOUBLE_g) X(H5T_C_S1_g) X(H5P_CLS_DATASET_CREATE_ID_g) \
  X(H5P_CLS_FILE_ACCESS_ID_g) X(H5E_RESOURCE_g) X(H5E_NOSPACE_g) X(H5E_CANTALLOC_g)
// clang-format on

namespace kvl::h5 {

struct Api {
// The type comes from HDF5's own prototype, so a signature can't drift from the header. decltype
// doesn't evaluate its operand, so no link to the symbol arises, and the leading :: names the
// global function, not the member being declared.
#define KVL_H5_FUNCTION_MEMBER(name) decltype(&::name) name;
  // Must come before the defines at the end of the header: once H5open is a macro, the list's
  // arguments would be expanded before they reach the member macro. The source file that fills the
  // table uses the lists later still, and so switches those defines off with KVL_H5_TABLE_ITSELF.
  KVL_H5_FUNCTIONS(KVL_H5_FUNCTION_MEMBER)
  KVL_H5_HL_FUNCTIONS(KVL_H5_FUNCTION_MEMBER)
#undef KVL_H5_FUNCTION_MEMBER
#define KVL_H5_VARIABLE_MEMBER(name) const hid_t *name;
  KVL_H5_VARIABLES(KVL_H5_VARIABLE_MEMBER)
#undef KVL_H5_VARIABLE_MEMBER
};

// The table, loaded by the first call (thread-safe). A load that failed
// (short of memory, say) is tried again by the next call; until one
// succeeds every function reports why and fails.
const Api &api();
// Why the last load failed, with the error code to report it under; empty
// once the libraries are loaded.
std::string load_error(int &code);

}  // namespace kvl::h5

#ifndef KVL_H5_TABLE_ITSELF
// A macro is not expanded again inside its own expansion, so the H5open after the dot stays the
// member name: H5open() becomes (::kvl::h5::api().H5open)(). Taking no parameters, these macros
// also work where a function is passed as a pointer. A function added to a list needs its define
// here as well, or its callers refer to the HDF5 symbol directly.
#define H5open (::kvl::h5::api().H5open)
#define H5close (::kvl::h5::api().H5close)
// The header's H5check() passes its compile-time version numbers to this function, so the version
// tested is that of the library loaded at run time.
#define H5check_version (::kvl::h5::api().H5check_version)
#define H5get_libversion (::kvl::h5::api().H5get_libversion)
// Each use calls api() afresh: one atomic load once the libraries are in, otherwise the load lock
// and another attempt at loading.
#define H5Aclose (::kvl::h5::api().H5Aclose)
#define H5Aget_space (::kvl::h5::api().H5Aget_space)
#define H5Aget_type (::kvl::h5::api().H5Aget_type)
#define H5Aopen_by_name (::kvl::h5::api().H5Aopen_by_name)
#define H5Aread (::kvl::h5::api().H5Aread)
#define H5Dclose (::kvl::h5::api().H5Dclose)
// The numbered names are the real symbols. Where HDF5's version macros map H5Dcreate to
// H5Dcreate2, the result is expanded again and reaches this define.
#define H5Dcreate2 (::kvl::h5::api().H5Dcreate2)
#define H5Dget_create_plist (::kvl::h5::api().H5Dget_create_plist)
#define H5Dget_space (::kvl::h5::api().H5Dget_space)
#define H5Dget_storage_size (::kvl::h5::api().H5Dget_storage_size)
#define H5Dget_type (::kvl::h5::api().H5Dget_type)
#define H5Dopen2 (::kvl::h5::api().H5Dopen2)
#define H5Dread (::kvl::h5::api().H5Dread)
#define H5Dset_extent (::kvl::h5::api().H5Dset_extent)
#define H5Dvlen_reclaim (::kvl::h5::api().H5Dvlen_reclaim)
#define H5Dwrite (::kvl::h5::api().H5Dwrite)
#define H5Eclear2 (::kvl::h5::api().H5Eclear2)
#define H5Eget_auto2 (::kvl::h5::api().H5Eget_auto2)
#define H5Eget_num (::kvl::h5::api().H5Eget_num)
#define H5Eset_auto2 (::kvl::h5::api().H5Eset_auto2)
#define H5Ewalk2 (::kvl::h5::api().H5Ewalk2)
#define H5Fclose (::kvl::h5::api().H5Fclose)
#define H5Fget_obj_count (::kvl::h5::api().H5Fget_obj_count)
#define H5Fget_obj_ids (::kvl::h5::api().H5Fget_obj_ids)
#define H5Fget_vfd_handle (::kvl::h5::api().H5Fget_vfd_handle)
#define H5Idec_ref (::kvl::h5::api().H5Idec_ref)
#define H5Iget_file_id (::kvl::h5::api().H5Iget_file_id)
#define H5Iis_valid (::kvl::h5::api().H5Iis_valid)
#define H5Fcreate (::kvl::h5::api().H5Fcreate)
#define H5Fget_name (::kvl::h5::api().H5Fget_name)
#define H5Fopen (::kvl::h5::api().H5Fopen)
#define H5Iget_type (::kvl::h5::api().H5Iget_type)
#define H5Lvisit (::kvl::h5::api().H5Lvisit)
#define H5Oclose (::kvl::h5::api().H5Oclose)
#define H5Oopen (::kvl::h5::api().H5Oopen)
#define H5Pclose (::kvl::h5::api().H5Pclose)
#define H5Pcreate (::kvl::h5::api().H5Pcreate)
#define H5Pget_external_count (::kvl::h5::api().H5Pget_external_count)
#define H5Pget_layout (::kvl::h5::api().H5Pget_layout)
#define H5Pget_nfilters (::kvl::h5::api().H5Pget_nfilters)
#define H5Pset_chunk (::kvl::h5::api().H5Pset_chunk)
#define H5Sclose (::kvl::h5::api().H5Sclose)
#define H5Screate_simple (::kvl::h5::api().H5Screate_simple)
#define H5Sget_simple_extent_dims (::kvl::h5::api().H5Sget_simple_extent_dims)
#define H5Sget_simple_extent_ndims (::kvl::h5::api().H5Sget_simple_extent_ndims)
#define H5Sget_simple_extent_npoints (::kvl::h5::api().H5Sget_simple_extent_npoints)
#define H5Sselect_hyperslab (::kvl::h5::api().H5Sselect_hyperslab)
#define H5Tclose (::kvl::h5::api().H5Tclose)
#define H5Tcopy (::kvl::h5::api().H5Tcopy)
#define H5Tget_class (::kvl::h5::api().H5Tget_class)
#define H5Tget_cset (::kvl::h5::api().H5Tget_cset)
#define H5Tget_size (::kvl::h5::api().H5Tget_size)
#define H5Tis_variable_str (::kvl::h5::api().H5Tis_variable_str)
#define H5Tset_cset (::kvl::h5::api().H5Tset_cset)
#define H5Tset_size (::kvl::h5::api().H5Tset_size)
#define H5Tset_strpad (::kvl::h5::api().H5Tset_strpad)
#define H5LTget_dataset_info (::kvl::h5::api().H5LTget_dataset_info)
#define H5LTget_dataset_ndims (::kvl::h5::api().H5LTget_dataset_ndims)
#define H5LTmake_dataset (::kvl::h5::api().H5LTmake_dataset)
#define H5LTpath_valid (::kvl::h5::api().H5LTpath_valid)
#define H5LTread_dataset (::kvl::h5::api().H5LTread_dataset)
// The member is selected before the * applies, so this reads the id through the stored address at
// each use. Without the libraries that address is kInvalid's, and the value is H5I_INVALID_HID.
// Using such a name in a namespace-scope initialiser would load HDF5 at program start.
#define H5T_NATIVE_SCHAR_g (*::kvl::h5::api().H5T_NATIVE_SCHAR_g)
#define H5T_NATIVE_UCHAR_g (*::kvl::h5::api().H5T_NATIVE_UCHAR_g)
#define H5T_NATIVE_INT_g (*::kvl::h5::api().H5T_NATIVE_INT_g)
#define H5T_NATIVE_INT32_g (*::kvl::h5::api().H5T_NATIVE_INT32_g)
#define H5T_NATIVE_INT64_g (*::kvl::h5::api().H5T_NATIVE_INT64_g)
#define H5T_NATIVE_FLOAT_g (*::kvl::h5::api().H5T_NATIVE_FLOAT_g)
#define H5T_NATIVE_DOUBLE_g (*::kvl::h5::api().H5T_NATIVE_DOUBLE_g)
#define H5T_C_S1_g (*::kvl::h5::api().H5T_C_S1_g)
#define H5P_CLS_DATASET_CREATE_ID_g (*::kvl::h5::api().H5P_CLS_DATASET_CREATE_ID_g)
#define H5Eget_current_stack (::kvl::h5::api().H5Eget_current_stack)
#define H5Eset_current_stack (::kvl::h5::api().H5Eset_current_stack)
#define H5FDclose (::kvl::h5::api().H5FDclose)
#define H5FDflush (::kvl::h5::api().H5FDflush)
#define H5FDget_eoa (::kvl::h5::api().H5FDget_eoa)
#define H5FDget_eof (::kvl::h5::api().H5FDget_eof)
#define H5FDopen (::kvl::h5::api().H5FDopen)
#define H5FDread (::kvl::h5::api().H5FDread)
#define H5FDregister (::kvl::h5::api().H5FDregister)
#define H5FDset_eoa (::kvl::h5::api().H5FDset_eoa)
#define H5FDtruncate (::kvl::h5::api().H5FDtruncate)
#define H5FDwrite (::kvl::h5::api().H5FDwrite)
#define H5Pget_driver (::kvl::h5::api().H5Pget_driver)
#define H5Pset_driver (::kvl::h5::api().H5Pset_driver)
#define H5P_CLS_FILE_ACCESS_ID_g (*::kvl::h5::api().H5P_CLS_FILE_ACCESS_ID_g)
#define H5E_RESOURCE_g (*::kvl::h5::api().H5E_RESOURCE_g)
#define H5E_NOSPACE_g (*::kvl::h5::api().H5E_NOSPACE_g)
#define H5E_CANTALLOC_g (*::kvl::h5::api().H5E_CANTALLOC_g)
#endif

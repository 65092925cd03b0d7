#pragma once
// HDF5 is loaded on the first HDF5 recording, not linked: Debian's library brings some forty
// others with it (curl, TLS, Kerberos), which would double the idle server's memory and slow
// every start for a feature most sessions never use. The one file that writes HDF5 includes
// this instead of <hdf5.h>; its H5 calls and type constants then go through the loaded library.
#include <hdf5.h>

// The functions the writer calls, H5open and H5check_version included (the constants' macros
// call them).
// clang-format off
#define QV_HDF5_FUNCTIONS(X)                                                                         \
  X(H5open) X(H5check_version) X(H5Aclose) X(H5Acreate2) X(H5Awrite) X(H5Dclose) X(H5Dcreate2)      \
  X(H5Dget_space) X(H5Dset_extent) X(H5Dwrite) X(H5Eset_auto2) X(H5Ewalk2) X(H5Fclose) X(H5Fcreate)  \
  X(H5Fflush) X(H5Fget_eoa) X(H5Fget_vfd_handle) X(H5Pclose) X(H5Pcreate) X(H5Pset_chunk)           \
  X(H5Pset_fill_time) X(H5Sclose) X(H5Screate) X(H5Screate_simple) X(H5Sselect_hyperslab)           \
  X(H5Tclose) X(H5Tcopy) X(H5Tset_cset) X(H5Tset_size)                                            \
  X(H5is_library_threadsafe) X(H5Fis_hdf5) X(H5Fopen) X(H5Lexists) X(H5Dopen2) X(H5Dread)           \
  X(H5Dget_type) X(H5Tget_class) X(H5Sget_simple_extent_ndims) X(H5Sget_simple_extent_dims)      \
  X(H5Gcreate2) X(H5Gclose) X(H5Lcreate_hard) X(H5Gopen2)
// The library's globals behind the type and class constants (valid once H5open ran).
#define QV_HDF5_GLOBALS(X) \
  X(H5T_NATIVE_DOUBLE_g) X(H5T_IEEE_F64LE_g) X(H5T_STD_I64LE_g) X(H5T_C_S1_g) X(H5P_CLS_DATASET_CREATE_ID_g) \
  X(H5T_NATIVE_INT64_g) X(H5T_NATIVE_INT_g) X(H5T_NATIVE_INT8_g) X(H5T_STD_I8LE_g)
// clang-format on

namespace qv::rec::hdf5 {

struct Api {
#define QV_HDF5_FUNCTION_MEMBER(name) decltype(&::name) name;
#define QV_HDF5_GLOBAL_MEMBER(name) hid_t* name;
  QV_HDF5_FUNCTIONS(QV_HDF5_FUNCTION_MEMBER)
  QV_HDF5_GLOBALS(QV_HDF5_GLOBAL_MEMBER)
#undef QV_HDF5_FUNCTION_MEMBER
#undef QV_HDF5_GLOBAL_MEMBER
};

// The loaded library, loaded on first use; RuntimeError naming it when it cannot be loaded.
const Api& api();

}  // namespace qv::rec::hdf5

#ifndef QV_HDF5_LOADER
#define H5open (::qv::rec::hdf5::api().H5open)
#define H5check_version (::qv::rec::hdf5::api().H5check_version)
#define H5Aclose (::qv::rec::hdf5::api().H5Aclose)
#define H5Acreate2 (::qv::rec::hdf5::api().H5Acreate2)
#define H5Awrite (::qv::rec::hdf5::api().H5Awrite)
#define H5Dclose (::qv::rec::hdf5::api().H5Dclose)
#define H5Dcreate2 (::qv::rec::hdf5::api().H5Dcreate2)
#define H5Dget_space (::qv::rec::hdf5::api().H5Dget_space)
#define H5Dset_extent (::qv::rec::hdf5::api().H5Dset_extent)
#define H5Dwrite (::qv::rec::hdf5::api().H5Dwrite)
#define H5Eset_auto2 (::qv::rec::hdf5::api().H5Eset_auto2)
#define H5Ewalk2 (::qv::rec::hdf5::api().H5Ewalk2)
#define H5Fclose (::qv::rec::hdf5::api().H5Fclose)
#define H5Fcreate (::qv::rec::hdf5::api().H5Fcreate)
#define H5Fflush (::qv::rec::hdf5::api().H5Fflush)
#define H5Fget_eoa (::qv::rec::hdf5::api().H5Fget_eoa)
#define H5Fget_vfd_handle (::qv::rec::hdf5::api().H5Fget_vfd_handle)
#define H5Pclose (::qv::rec::hdf5::api().H5Pclose)
#define H5Pcreate (::qv::rec::hdf5::api().H5Pcreate)
#define H5Pset_chunk (::qv::rec::hdf5::api().H5Pset_chunk)
#define H5Pset_fill_time (::qv::rec::hdf5::api().H5Pset_fill_time)
#define H5Sclose (::qv::rec::hdf5::api().H5Sclose)
#define H5Screate (::qv::rec::hdf5::api().H5Screate)
#define H5Screate_simple (::qv::rec::hdf5::api().H5Screate_simple)
#define H5Sselect_hyperslab (::qv::rec::hdf5::api().H5Sselect_hyperslab)
#define H5Tclose (::qv::rec::hdf5::api().H5Tclose)
#define H5Tcopy (::qv::rec::hdf5::api().H5Tcopy)
#define H5Tset_cset (::qv::rec::hdf5::api().H5Tset_cset)
#define H5Tset_size (::qv::rec::hdf5::api().H5Tset_size)
#define H5is_library_threadsafe (::qv::rec::hdf5::api().H5is_library_threadsafe)
#define H5Fis_hdf5 (::qv::rec::hdf5::api().H5Fis_hdf5)
#define H5Fopen (::qv::rec::hdf5::api().H5Fopen)
#define H5Lexists (::qv::rec::hdf5::api().H5Lexists)
#define H5Dopen2 (::qv::rec::hdf5::api().H5Dopen2)
#define H5Dread (::qv::rec::hdf5::api().H5Dread)
#define H5Dget_type (::qv::rec::hdf5::api().H5Dget_type)
#define H5Tget_class (::qv::rec::hdf5::api().H5Tget_class)
#define H5Sget_simple_extent_ndims (::qv::rec::hdf5::api().H5Sget_simple_extent_ndims)
#define H5Sget_simple_extent_dims (::qv::rec::hdf5::api().H5Sget_simple_extent_dims)
#define H5T_NATIVE_DOUBLE_g (*::qv::rec::hdf5::api().H5T_NATIVE_DOUBLE_g)
#define H5T_IEEE_F64LE_g (*::qv::rec::hdf5::api().H5T_IEEE_F64LE_g)
#define H5T_STD_I64LE_g (*::qv::rec::hdf5::api().H5T_STD_I64LE_g)
#define H5T_C_S1_g (*::qv::rec::hdf5::api().H5T_C_S1_g)
#define H5P_CLS_DATASET_CREATE_ID_g (*::qv::rec::hdf5::api().H5P_CLS_DATASET_CREATE_ID_g)
#define H5T_NATIVE_INT64_g (*::qv::rec::hdf5::api().H5T_NATIVE_INT64_g)
#define H5T_NATIVE_INT_g (*::qv::rec::hdf5::api().H5T_NATIVE_INT_g)
#define H5Gcreate2 (::qv::rec::hdf5::api().H5Gcreate2)
#define H5Gclose (::qv::rec::hdf5::api().H5Gclose)
#define H5Lcreate_hard (::qv::rec::hdf5::api().H5Lcreate_hard)
#define H5Gopen2 (::qv::rec::hdf5::api().H5Gopen2)
#define H5T_NATIVE_INT8_g (*::qv::rec::hdf5::api().H5T_NATIVE_INT8_g)
#define H5T_STD_I8LE_g (*::qv::rec::hdf5::api().H5T_STD_I8LE_g)
#endif

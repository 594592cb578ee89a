object ConvMainFM: TConvMainFM
  Caption = #193#196' Morvek-Tamsk --> '#193#196' Morvek-Vorn'
  ClientHeight = 346
  ClientWidth = 576
  PixelsPerInch = 120
  object DBTamsk: TpQORDatabase
    DBParams.Strings = (
      'lc_ctype=WIN1251'
      'user_name=SYSDBA')
    DefaultTransaction = pTranReadTamsk
    DefaultUpdateTransaction = pTranUpdateTamsk
    SQLDialect = 3
    WaitForRestoreConnect = 0
  end
  object DBVorn: TpQORDatabase
    DBParams.Strings = (
      'lc_ctype=WIN1251'
      'user_name=SYSDBA')
    DefaultTransaction = pTranReadVorn
    DefaultUpdateTransaction = pTranUpdateVorn
    SQLDialect = 3
    WaitForRestoreConnect = 0
  end
  object pTranReadTamsk: TpQORTransaction
    DefaultDatabase = DBTamsk
    TPBMode = tpbDefault
    TRParams.Strings = (
      'write'
      'wait'
      'read_committed'
      'rec_version'
      '')
  end
  object pTranUpdateTamsk: TpQORTransaction
    DefaultDatabase = DBTamsk
    TPBMode = tpbDefault
    TRParams.Strings = (
      'write'
      'wait'
      'read_committed'
      'rec_version')
  end
  object pTranReadVorn: TpQORTransaction
    DefaultDatabase = DBVorn
    TPBMode = tpbDefault
    TRParams.Strings = (
      'write'
      'wait'
      'read_committed'
      'rec_version'
      '')
  end
  object pTranUpdateVorn: TpQORTransaction
    DefaultDatabase = DBVorn
    TPBMode = tpbDefault
    TRParams.Strings = (
      'write'
      'wait'
      'read_committed'
      'rec_version')
  end
end

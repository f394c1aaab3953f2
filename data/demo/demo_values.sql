/* The table of the demonstration project's SQL writer block (Rows): the time of each row, then the
   data container's Total, Rate and Note. Run by tools/run-server on every start; it creates the table
   only where the database lacks it. */
set term ^ ;
execute block as
begin
  if (not exists(select 1 from rdb$relations where rdb$relation_name = 'DEMO_VALUES')) then
    execute statement 'create table DEMO_VALUES (DATATIME timestamp, TOTAL integer, RATE double precision,
      NOTE varchar(100) character set WIN1251)';
end^
set term ; ^
commit;

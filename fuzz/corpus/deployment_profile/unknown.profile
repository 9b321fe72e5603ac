mssql_host=x
foo=bar
=novalue

# deployment
mssql_host=.
mssql_user=pos
mssql_password=s3cret
mssql_database=POS
mysql_address=10.0.0.5
mysql_user=monitor
mysql_password=p@ss:w%rd
printer_ip=192.168.1.50
